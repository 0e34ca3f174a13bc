#include "Vostrand/settings/SettingsFile.h"

#include "Platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

// Open files by path. An entry whose file has let go stays until its last write is done, so that opening the path
// again never reads the disk before that write lands.
struct Registry {
    std::mutex lock;
    std::condition_variable closed;
    std::map<QString, std::weak_ptr<SettingsFile>> files;
};

Registry& registry()
{
    static Registry* instance = new Registry; // outlives every file, also those let go during exit
    return *instance;
}

// Nothing when the file is there but holds no JSON object; an empty map when it is missing or blank.
std::optional<QVariantMap> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariantMap();
    const QByteArray data = file.readAll();
    if (data.trimmed().isEmpty())
        return QVariantMap();
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QVariantMap values;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        values.insert(it.key(), it.value().toVariant());
    return values;
}

QByteArray serialize(const QVariantMap& values)
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void makeFolderPrivate(const QString& filePath)
{
    const std::string folder = QFile::encodeName(QFileInfo(filePath).absolutePath()).toStdString();
    platform::createFolders(folder, 0700);
    ::chmod(folder.c_str(), 0700);
}

// A temporary file beside the target, synced, then renamed over it; the folder is synced so the rename lasts too.
bool replaceFile(const QString& filePath, const QByteArray& contents)
{
    makeFolderPrivate(filePath);
    const QByteArray target = QFile::encodeName(filePath);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // 0600
    if (fd < 0)
        return false;
    const bool written = platform::writeAll(fd, contents.constData(), static_cast<std::size_t>(contents.size())) &&
                         ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace

std::shared_ptr<SettingsFile> SettingsFile::open(const QString& filePath)
{
    const QString absolute = QFileInfo(filePath).absoluteFilePath();
    Registry& r = registry();
    std::unique_lock lock(r.lock);
    for (;;) {
        const auto it = r.files.find(absolute);
        if (it == r.files.end())
            break;
        if (auto open = it->second.lock())
            return open;
        r.closed.wait(lock); // its last owner let go; its last write is under way
    }
    // The deleter writes what is unwritten and only then frees the path for the next open.
    std::shared_ptr<SettingsFile> file(new SettingsFile(absolute), [](SettingsFile* closing) {
        Registry& r = registry();
        const QString path = closing->m_filePath;
        delete closing;
        const std::lock_guard guard(r.lock);
        r.files.erase(path);
        r.closed.notify_all();
    });
    r.files[absolute] = file;
    return file;
}

SettingsFile::SettingsFile(QString filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

SettingsFile::~SettingsFile()
{
    {
        const std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    write();
}

void SettingsFile::load()
{
    makeFolderPrivate(m_filePath);
    std::optional<QVariantMap> stored = readFile(m_filePath);
    m_loadedCleanly = stored.has_value();
    if (stored)
        m_values = std::move(*stored);
}

std::optional<QVariant> SettingsFile::value(const QString& key) const
{
    const std::lock_guard guard(m_lock);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool SettingsFile::contains(const QString& key) const
{
    const std::lock_guard guard(m_lock);
    return m_values.contains(key);
}

QVariantMap SettingsFile::values() const
{
    const std::lock_guard guard(m_lock);
    return m_values;
}

void SettingsFile::setValue(const QString& key, const QVariant& value)
{
    const std::lock_guard guard(m_lock);
    m_values.insert(key, value);
    m_unwritten[key] = value;
}

bool SettingsFile::remove(const QString& key)
{
    const std::lock_guard guard(m_lock);
    if (m_values.remove(key) == 0)
        return false;
    m_unwritten[key] = std::nullopt;
    return true;
}

bool SettingsFile::write()
{
    const std::lock_guard disk(m_diskLock);
    std::map<QString, std::optional<QVariant>> changes;
    {
        const std::lock_guard guard(m_lock);
        changes.swap(m_unwritten);
    }
    if (changes.empty())
        return true;
    // Laid over the file as it is now, so keys only another process sets survive our write.
    QVariantMap onDisk = readFile(m_filePath).value_or(QVariantMap());
    for (const auto& [key, value] : changes) {
        if (value)
            onDisk.insert(key, *value);
        else
            onDisk.remove(key);
    }
    if (replaceFile(m_filePath, serialize(onDisk))) {
        ++m_writes;
        return true;
    }
    // Kept for the next write; a key set again meanwhile is already newer.
    const std::lock_guard guard(m_lock);
    for (auto& [key, value] : changes)
        m_unwritten.try_emplace(key, std::move(value));
    return false;
}

void SettingsFile::writeLater()
{
    {
        const std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        m_writeRequested = true;
        if (!m_writer.joinable())
            m_writer = std::thread([this] { runWriter(); });
    }
    m_wake.notify_one();
}

void SettingsFile::runWriter()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_writeRequested || m_stopping; });
        if (!m_writeRequested)
            return;
        m_writeRequested = false;
        lock.unlock();
        write();
        lock.lock();
    }
}

} // namespace vostrand
