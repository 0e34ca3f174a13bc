#include "Vostrand/scanning/ScanCacheFolder.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

constexpr std::string_view kTreeSuffix = ".cache";
constexpr std::string_view kSidecarSuffix = ".meta.json";
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kKeyLength = 16;
// What mkostemp fills in.
constexpr std::string_view kTemporaryPattern = "XXXXXX";

// Calls `visit` with the folder's descriptor and each name in it but the dot names; nothing when it cannot be read.
void forEachName(const std::string& folder, const std::function<void(int dirFd, const char* name)>& visit)
{
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            visit(dirFd, entry->d_name);
    }
    ::closedir(dir);
}

// Removes `name` when it is a temporary no save holds. A name made with O_EXCL is never made again while it exists,
// so the file locked is the one unlinked; no rename runs meanwhile (the caller holds the folder's lock). False when
// the name is no file of ours at all: a link, a FIFO or a folder under such a name is someone else's.
bool removeIfUnheld(int dirFd, const char* name)
{
    // O_NOFOLLOW, O_NONBLOCK: a link or a FIFO of that name holds nothing up.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno != ELOOP;
    struct stat st {};
    const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (file && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(dirFd, name, 0);
    ::close(fd);
    return file;
}

platform::Clock::TimePoint modificationTime(const struct stat& st)
{
    using namespace std::chrono;
    return platform::Clock::TimePoint(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isLetterOrDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

ScanCacheFolder::ScanCacheFolder(std::string path)
    : m_path(std::move(path))
{
}

std::string ScanCacheFolder::defaultPath()
{
    const std::string data = platform::xdgFolder(platform::XdgFolder::data);
    return data.empty() ? std::string() : data + "/Vostrand/scans";
}

bool ScanCacheFolder::ready() const
{
    return !m_path.empty() && platform::createFolders(m_path);
}

std::string ScanCacheFolder::treeFilePath(const std::string& key) const
{
    return m_path + "/" + key + std::string(kTreeSuffix);
}

std::string ScanCacheFolder::sidecarPath(const std::string& key) const
{
    return m_path + "/" + key + std::string(kSidecarSuffix);
}

bool ScanCacheFolder::isTemporaryName(std::string_view name)
{
    if (name.size() < kKeyLength || !std::all_of(name.begin(), name.begin() + kKeyLength, isLowerHex))
        return false;
    name.remove_prefix(kKeyLength);
    if (name.starts_with(kTreeSuffix))
        name.remove_prefix(kTreeSuffix.size());
    else if (name.starts_with(kSidecarSuffix))
        name.remove_prefix(kSidecarSuffix.size());
    else
        return false;
    if (!name.starts_with(kTemporaryInfix))
        return false;
    name.remove_prefix(kTemporaryInfix.size());
    return name.size() == kTemporaryPattern.size() && std::all_of(name.begin(), name.end(), isLetterOrDigit);
}

ScanCacheFolder::Identity ScanCacheFolder::Identity::of(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            st.st_size};
}

ScanCacheFolder::Lock::Lock(const ScanCacheFolder& folder)
    : m_fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

ScanCacheFolder::Lock::Lock(const ScanCacheFolder& folder, Kind kind)
    : Lock(folder)
{
    int result = -1;
    while (m_fd >= 0 && (result = ::flock(m_fd, kind == Kind::shared ? LOCK_SH : LOCK_EX)) != 0 && errno == EINTR) {
    }
    m_locked = result == 0;
}

ScanCacheFolder::Lock::Lock(const ScanCacheFolder& folder, Kind kind, const std::function<bool()>& giveUp)
    : Lock(folder)
{
    while (m_fd >= 0 && ::flock(m_fd, (kind == Kind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (giveUp()) {
            m_gaveUp = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_locked = m_fd >= 0;
}

ScanCacheFolder::Lock ScanCacheFolder::Lock::tryExclusive(const ScanCacheFolder& folder)
{
    Lock lock(folder);
    lock.m_locked = lock.m_fd >= 0 && ::flock(lock.m_fd, LOCK_EX | LOCK_NB) == 0;
    return lock;
}

ScanCacheFolder::Lock::~Lock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

ScanCacheFolder::Lock::Lock(Lock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_locked(other.m_locked)
    , m_gaveUp(other.m_gaveUp)
{
}

std::optional<ScanCacheFolder::Temporary> ScanCacheFolder::Temporary::create(const std::string& target)
{
    // A sweep may take the file between its creation and the lock: then it is no longer linked, and another is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        Temporary file;
        file.m_path = target + std::string(kTemporaryInfix) + std::string(kTemporaryPattern);
        file.m_fd = ::mkostemp(file.m_path.data(), O_CLOEXEC);
        if (file.m_fd < 0) {
            file.m_path.clear();
            return std::nullopt;
        }
        // On a file system without flock the temporary goes unlocked, and a sweep cannot lock it either.
        while (::flock(file.m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat st {};
        if (::fstat(file.m_fd, &st) != 0)
            return std::nullopt;
        if (st.st_nlink == 0) {
            file.m_path.clear();
            continue;
        }
        return file;
    }
    return std::nullopt;
}

ScanCacheFolder::Temporary::Temporary(Temporary&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::exchange(other.m_path, {}))
{
}

ScanCacheFolder::Temporary::~Temporary()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock, after the name is gone or is the target's
}

bool ScanCacheFolder::Temporary::write(const std::function<bool(int fd)>& write) const
{
    return ::fchmod(m_fd, 0600) == 0 && write(m_fd) && ::fdatasync(m_fd) == 0;
}

bool ScanCacheFolder::Temporary::putInPlace(const std::string& target)
{
    if (::rename(m_path.c_str(), target.c_str()) != 0)
        return false;
    m_path.clear();
    return true;
}

void ScanCacheFolder::sweepUnheldTemporaries() const
{
    forEachName(m_path, [](int dirFd, const char* name) {
        if (isTemporaryName(name))
            removeIfUnheld(dirFd, name);
    });
}

void ScanCacheFolder::evictStaleEntries(platform::Clock::TimePoint now) const
{
    if (!ready())
        return;
    const auto cutoff = now - std::chrono::seconds(kEvictionAgeSeconds);
    const Lock lock(*this, Lock::Kind::shared);
    forEachName(m_path, [&](int dirFd, const char* name) {
        if (isTemporaryName(name) && removeIfUnheld(dirFd, name))
            return;
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && modificationTime(st) < cutoff)
            ::unlinkat(dirFd, name, 0);
    });
}

ScanCacheFolder::Retirement ScanCacheFolder::retireEntry(const std::string& key,
                                                          const std::function<Identity()>& replaces) const
{
    const Lock lock = Lock::tryExclusive(*this);
    if (!lock.held())
        return Retirement::lockHeld;
    const Identity present = Identity::of(sidecarPath(key));
    if (present.exists && present != replaces())
        return Retirement::newerKept;
    // Without its summary a tree file is no entry (no load offers it), whoever left it.
    ::unlink(sidecarPath(key).c_str());
    ::unlink(treeFilePath(key).c_str());
    return Retirement::removed;
}

} // namespace vostrand
