/*
 * Forwards reads and changes to the shared SettingsFile and decides when changes reach the disk.
 * Each change goes through scheduleWrite(), which runs two timers; whichever fires first hands the
 * write to the file's thread. flush() bypasses the timers and writes on the calling thread, as
 * does destruction.
 */
#include "Vostrand/settings/SettingsStore.h"

#include "Vostrand/settings/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>

namespace vostrand {

SettingsStore::SettingsStore(const QString& filePath)
    : SettingsStore(filePath, Options())
{
}

SettingsStore::SettingsStore(const QString& filePath, Options options)
    : m_file(SettingsFile::open(filePath))
    , m_options(std::move(options))
{
    // Both timers stay null here, which scheduleWrite() and flush() take as the sign to work
    // without them.
    if (!QCoreApplication::instance())
        return;
    if (!m_options.timers)
        m_options.timers = platform::systemOneShotTimers();
    m_settleTimer = m_options.timers();
    m_longestTimer = m_options.timers();
}

SettingsStore::~SettingsStore()
{
    flush();
}

QString SettingsStore::defaultFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Vostrand/settings.json");
}

QString SettingsStore::filePath() const
{
    return m_file->filePath();
}

bool SettingsStore::loadedCleanly() const
{
    return m_file->loadedCleanly();
}

std::optional<QVariant> SettingsStore::value(QLatin1String key) const
{
    return m_file->value(key);
}

bool SettingsStore::contains(QLatin1String key) const
{
    return m_file->contains(key);
}

QVariantMap SettingsStore::values() const
{
    return m_file->values();
}

void SettingsStore::setValue(QLatin1String key, const QVariant& value)
{
    m_file->setValue(key, value);
    scheduleWrite();
}

void SettingsStore::remove(QLatin1String key)
{
    if (m_file->remove(key))
        scheduleWrite();
}

void SettingsStore::flush()
{
    // The timers are created together, so one null check covers both.
    if (m_settleTimer) {
        m_settleTimer->stop();
        m_longestTimer->stop();
    }
    m_file->write();
}

std::uint64_t SettingsStore::writeCount() const
{
    return m_file->writeCount();
}

void SettingsStore::scheduleWrite()
{
    if (!m_settleTimer) {
        m_file->write();
        return;
    }
    // With the defaults, changes every 100 ms keep pushing this timer back, while the longest
    // timer, started only when idle, still fires 2000 ms after the first change.
    m_settleTimer->start(m_options.settle, [this] { writeInBackground(); });
    if (!m_longestTimer->isActive())
        m_longestTimer->start(m_options.longest, [this] { writeInBackground(); });
}

void SettingsStore::writeInBackground()
{
    // Stopping both keeps the other timer from requesting a second write for the same changes, and
    // lets the next change start a fresh longest wait.
    m_settleTimer->stop();
    m_longestTimer->stop();
    m_file->writeLater();
}

} // namespace vostrand
