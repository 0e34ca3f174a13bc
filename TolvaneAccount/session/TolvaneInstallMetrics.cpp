/*
 * Keeps an installation id and a first-open flag in the secret store, with a small JSON file as
 * the fallback when the store cannot be used. installID() looks in the process-wide memo, then the
 * store, then the file, and only then creates a new id. One lock, shared by all instances, covers
 * these read-then-write sequences within the process. File updates read the whole record, change
 * one field and replace the file, so the other field survives.
 */
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

std::mutex& sharedLock()
{
    static std::mutex lock;
    return lock;
}

// Shared by all instances and guarded by sharedLock(); an empty string means no id has been
// settled yet.
QString& memo()
{
    static QString id;
    return id;
}

constexpr qsizetype kMaxFallbackBytes = 4096;

std::optional<QString> decodeID(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > TolvaneInstallMetrics::kMaxInstallIDBytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder returns a lazy object; conversion happens in this assignment, so hasError()
    // means something only afterwards.
    QString text = decoder(bytes);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

QString defaultFallbackFolder()
{
    const std::string data = platform::xdgFolder(platform::XdgFolder::data);
    // An empty folder turns the file fallback off: readFallback() then gives an empty record and
    // writeFallback() returns false.
    return data.empty() ? QString() : QString::fromStdString(data) + QStringLiteral("/Vostrand");
}

} // namespace

TolvaneInstallMetrics::TolvaneInstallMetrics(const QString& appSlug)
    : TolvaneInstallMetrics(std::make_shared<KeychainStorage>(appSlug, std::nullopt), defaultFallbackFolder())
{
}

TolvaneInstallMetrics::TolvaneInstallMetrics(std::shared_ptr<TolvaneAccountDataStorage> storage,
                                             QString fallbackFolder)
    : m_storage(std::move(storage))
    , m_fallbackFolder(std::move(fallbackFolder))
{
}

void TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting()
{
    std::lock_guard lock(sharedLock());
    memo().clear();
}

// Takes no lock itself: seedInstallID() calls it while holding sharedLock(), which is not
// recursive.
std::optional<QString> TolvaneInstallMetrics::storedInstallID(bool* readFailed) const
{
    const auto read = m_storage->readData(Keys::installID);
    if (readFailed)
        *readFailed = read.status == TolvaneAccountDataStorage::ReadStatus::failed;
    if (read.status == TolvaneAccountDataStorage::ReadStatus::present)
        if (auto id = decodeID(read.data))
            return id;
    return readFallback().installID;
}

QString TolvaneInstallMetrics::installID()
{
    std::lock_guard lock(sharedLock());
    if (!memo().isEmpty())
        return memo();
    const auto read = m_storage->readData(Keys::installID);
    if (read.status == TolvaneAccountDataStorage::ReadStatus::present) {
        // A present item that does not decode counts as missing, and because the read itself
        // worked it may be overwritten below.
        if (auto id = decodeID(read.data))
            return memo() = *id;
    }
    // After a failed read the stored id may still be there: nothing is written over it.
    const bool storeReadable = read.status != TolvaneAccountDataStorage::ReadStatus::failed;
    if (auto id = readFallback().installID) {
        // Moves back into the secret store once it works again; the file stays as a second copy.
        if (storeReadable) {
            try {
                m_storage->setData(id->toUtf8(), Keys::installID);
            } catch (const TolvaneError&) {
            }
        }
        return memo() = *id;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    persistInstallID(id, storeReadable);
    // The id is memoised even when it could not be saved, so it stays the same for the rest of the
    // process.
    return memo() = id;
}

void TolvaneInstallMetrics::seedInstallID(const QString& id)
{
    // The limit is in UTF-8 bytes, as in decodeID(); a longer id could be stored but would never
    // be accepted when read back.
    if (id.isEmpty() || id.toUtf8().size() > kMaxInstallIDBytes)
        return;
    std::lock_guard lock(sharedLock());
    bool readFailed = false;
    // A seed never replaces an existing id, whether it is memoised, in the store or in the file.
    if (!memo().isEmpty() || storedInstallID(&readFailed))
        return;
    persistInstallID(id, !readFailed);
}

void TolvaneInstallMetrics::persistInstallID(const QString& id, bool intoStore)
{
    if (intoStore) {
        try {
            m_storage->setData(id.toUtf8(), Keys::installID);
            return;
        } catch (const TolvaneError&) {
        }
    }
    // writeFallback() replaces the whole file, so the current record is read first to keep a
    // first-open flag already in it.
    FallbackRecord record = readFallback();
    record.installID = id;
    writeFallback(record);
}

bool TolvaneInstallMetrics::shouldFireFirstOpen()
{
    std::lock_guard lock(sharedLock());
    // Only the presence of the item counts, not its bytes. This method records nothing, so the
    // answer can stay true until markFirstOpenFired() succeeds.
    if (m_storage->getData(Keys::firstOpenFired))
        return false;
    return !readFallback().firstOpenFired;
}

// Returns true once the flag is recorded in either place, before or during this call, and false
// only when both the store and the file refuse it.
bool TolvaneInstallMetrics::markFirstOpenFired()
{
    std::lock_guard lock(sharedLock());
    if (m_storage->getData(Keys::firstOpenFired))
        return true;
    FallbackRecord record = readFallback();
    if (record.firstOpenFired)
        return true;
    try {
        m_storage->setData(QByteArrayLiteral("1"), Keys::firstOpenFired);
        return true;
    } catch (const TolvaneError&) {
    }
    record.firstOpenFired = true;
    return writeFallback(record);
}

TolvaneInstallMetrics::FallbackRecord TolvaneInstallMetrics::readFallback() const
{
    if (m_fallbackFolder.isEmpty())
        return {};
    const QByteArray path = (m_fallbackFolder + u'/' + kFallbackFileName).toLocal8Bit();
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO with no writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat st {};
    // Checked on the open descriptor, so the answer concerns the very file that is read next.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFallbackBytes) {
        // One byte more than allowed reveals a file that grew after fstat: 4096 bytes are kept,
        // while 4097 are cut to none and read as an empty record.
        bytes.resize(kMaxFallbackBytes + 1);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, std::size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got > kMaxFallbackBytes ? 0 : got);
    }
    ::close(fd);

    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return {};
    const QJsonObject object = doc.object();
    FallbackRecord record;
    if (const QJsonValue id = object.value(QStringLiteral("install_id")); id.isString())
        record.installID = decodeID(id.toString().toUtf8());
    record.firstOpenFired = object.value(QStringLiteral("first_open_fired")).toBool(false);
    return record;
}

bool TolvaneInstallMetrics::writeFallback(const FallbackRecord& record) const
{
    if (m_fallbackFolder.isEmpty() || !platform::createFolders(m_fallbackFolder.toStdString(), 0700))
        return false;
    QJsonObject object;
    if (record.installID)
        object.insert(QStringLiteral("install_id"), *record.installID);
    if (record.firstOpenFired)
        object.insert(QStringLiteral("first_open_fired"), true);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);

    const QByteArray path = (m_fallbackFolder + u'/' + kFallbackFileName).toLocal8Bit();
    // The process id keeps two processes from sharing a temporary file; a leftover under the same
    // name is removed first, since O_EXCL would fail on it.
    const QByteArray temporary = path + ".tmp." + QByteArray::number(::getpid());
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The data is flushed before the rename, so a crash should not leave the final name on a
    // half-written file. On failure the previous file stays in place.
    const bool written = platform::writeAll(fd, bytes.constData(), std::size_t(bytes.size())) && ::fsync(fd) == 0;
    ::close(fd);
    // rename replaces a link at the target rather than writing through it.
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

} // namespace tolvane
