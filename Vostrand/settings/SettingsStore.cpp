#include "Vostrand/settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

bool readJson(QIODevice& device, QSettings::SettingsMap& map)
{
    const QByteArray data = device.readAll();
    if (data.trimmed().isEmpty())
        return true;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toVariant());
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(data) == data.size();
}

QSettings::Format jsonFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

// Makes the folder private and the file exist with owner-only access before QSettings first replaces it.
void prepareFile(const QString& filePath)
{
    const QFileInfo info(filePath);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QDir().mkpath(info.absolutePath());
    ::chmod(folder.constData(), 0700);

    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}

} // namespace

SettingsStore::SettingsStore(const QString& filePath)
    : m_filePath(QFileInfo(filePath).absoluteFilePath())
{
    m_settings = openFile(m_filePath);
    m_loadedCleanly = m_settings->status() != QSettings::FormatError;
}

SettingsStore::~SettingsStore() = default;

std::unique_ptr<QSettings> SettingsStore::openFile(const QString& filePath)
{
    const QString absolute = QFileInfo(filePath).absoluteFilePath();
    prepareFile(absolute);
    auto settings = std::make_unique<QSettings>(absolute, jsonFormat());
    settings->setFallbacksEnabled(false);
    return settings;
}

QString SettingsStore::defaultFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Vostrand/settings.json");
}

std::optional<QVariant> SettingsStore::value(QLatin1String key) const
{
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

bool SettingsStore::contains(QLatin1String key) const
{
    return m_settings->contains(key);
}

void SettingsStore::setValue(QLatin1String key, const QVariant& value)
{
    m_settings->setValue(key, value);
    write();
}

void SettingsStore::remove(QLatin1String key)
{
    if (!m_settings->contains(key))
        return;
    m_settings->remove(key);
    write();
}

void SettingsStore::write()
{
    // Write failures are not reported to callers: the value stays in memory for this run.
    m_settings->sync();
}

} // namespace vostrand
