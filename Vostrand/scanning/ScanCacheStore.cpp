#include "Vostrand/scanning/ScanCacheStore.h"

#include "Platform/JobThread.h"
#include "Platform/SignalStack.h"
#include "Platform/ThreadPriority.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"

#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanCache.h"
#include "Vostrand/filetree/ScanCacheLoader.h"

#include <QPromise>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

// Which file a name held at one moment: a save's rename always brings a new inode, so another entry has another
// identity, whatever its dates say.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modifiedNs = 0;
    off_t size = 0;

    static FileIdentity of(const std::string& path)
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return {};
        return {true, st.st_dev, st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                st.st_size};
    }
    bool operator==(const FileIdentity&) const = default;
};

// Saves queued on the worker and not landed yet, for the quit: it waits for them, or abandons those that have not
// begun to put their files in place. Whoever moves `state` off `queued` first decides: the save (committing), or the
// quit (abandoned).
struct PendingCacheSave {
    enum State { queued, committing, abandoned };
    std::atomic<int> state {queued};
    std::string directory;
    std::string treeFile;
    std::string sidecar;
    // The sidecar of the entry this save is to replace: the one there when it was asked for, or the one an earlier
    // save of this process put there since. Under the worker's lock.
    FileIdentity replaces;
    // The temporaries the save has made so far. Under `mutex`, no temporary is made once the save is abandoned, so
    // the quit removes every one of them itself, at once.
    std::mutex mutex;
    std::vector<std::string> temporaries;
};

namespace {

constexpr const char* kTreeSuffix = ".cache";
constexpr const char* kSidecarSuffix = ".meta.json";
constexpr const char* kTemporaryInfix = ".tmp-";
// A sidecar is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxSidecarBytes = 1 << 20;

// One worker for every background cache job, so saves of a root land in the order they were asked for. Never
// destroyed: a load may still be decoding when the process ends (the quit drops loads; it settles saves itself).
struct Worker {
    platform::JobThread thread {"scan cache", platform::JobThread::AtQuit::mayDrop};
    std::mutex lock;
    std::vector<std::shared_ptr<PendingCacheSave>> saves;
    // Jobs are numbered as they are queued; the quit gives up every one up to `abandonedThrough`.
    std::atomic<std::uint64_t> queued {0};
    std::atomic<std::uint64_t> abandonedThrough {0};
};

Worker& worker()
{
    static Worker* const instance = new Worker;
    return *instance;
}

template <typename T, typename Work>
QFuture<T> runQueued(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    const std::uint64_t number = ++worker().queued;
    worker().thread.post([promise, number, work = std::move(work)]() mutable {
        platform::SignalStack::forThisThread();
        // An exception must not end the worker: a save that throws saved nothing, a load that throws found no
        // cached scan. A job the quit gave up before it began gives nothing.
        try {
            if (number <= worker().abandonedThrough.load()) {
                if constexpr (!std::is_void_v<T>)
                    promise->addResult(T{});
            } else if constexpr (std::is_void_v<T>) {
                work();
            } else {
                promise->addResult(work());
            }
        } catch (const std::exception&) {
            if constexpr (!std::is_void_v<T>)
                promise->addResult(T{});
        }
        promise->finish();
    });
    return future;
}

// A new file beside `target` ("<target>.tmp-XXXXXX", made with O_EXCL), which its save holds locked (flock) from the
// moment it exists until it is renamed into place or removed: a temporary nobody holds belongs to no save under way
// (its process was killed, the kernel dropped the lock) and the next save or load of the folder removes it. Two saves
// at once (a synchronous one during a background one, or a second instance) each write their own file. Destruction
// removes a file not put in place.
class Temporary {
public:
    // A background save registers it with `pending`; nothing once the quit has abandoned that save.
    static std::optional<Temporary> create(const std::string& target, PendingCacheSave* pending)
    {
        // A sweep may take the file between its creation and the lock: then it is no longer linked, and another is
        // made.
        for (int attempt = 0; attempt < 8; ++attempt) {
            Temporary file;
            file.m_path = target + kTemporaryInfix + "XXXXXX";
            file.m_fd = ::mkostemp(file.m_path.data(), O_CLOEXEC);
            if (file.m_fd < 0)
                return std::nullopt;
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
            if (pending) {
                const std::lock_guard held(pending->mutex);
                if (pending->state.load() == PendingCacheSave::abandoned)
                    return std::nullopt;
                pending->temporaries.push_back(file.m_path);
            }
            return file;
        }
        return std::nullopt;
    }

    Temporary(Temporary&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_path(std::move(other.m_path))
    {
        other.m_path.clear();
    }
    Temporary& operator=(Temporary&&) = delete;
    ~Temporary()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock, after the name is gone or is the target's
    }

    // Fills the file through `write`, synced.
    bool write(const std::function<bool(int)>& write) const
    {
        return ::fchmod(m_fd, 0600) == 0 && write(m_fd) && ::fdatasync(m_fd) == 0;
    }

    // Puts the file in place of `target` with a rename: readers see the old file or the new one, never a part, and
    // the old file is never deleted first. On failure the file goes.
    bool putInPlace(const std::string& target)
    {
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            return false;
        m_path.clear();
        return true;
    }

private:
    Temporary() = default;

    int m_fd = -1;
    std::string m_path;
};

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

// Removes the save temporaries of `folder` that no save holds (see Temporary). Called under the folder's lock, so
// that a save or load of this folder also clears what a killed save left, long before the hourly eviction would.
void sweepUnheldTemporaries(const std::string& folder)
{
    forEachName(folder, [](int dirFd, const char* name) {
        if (std::string_view(name).find(kTemporaryInfix) == std::string_view::npos)
            return;
        // O_NOFOLLOW, O_NONBLOCK: a link or a FIFO of that name is no temporary of ours and holds nothing up.
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st {};
        // A name made with O_EXCL is never made again while it exists, so the file locked is the one unlinked.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, name, 0);
        ::close(fd);
    });
}

// An advisory lock on the cache folder: a save holds it exclusively while it replaces both files of an entry and a
// load holds it shared while it reads them, so a pair is never mixed from two saves, whether the saves come from two
// threads of this process or from two instances. Without the lock (a folder that cannot be locked) work goes on.
class FolderLock {
public:
    FolderLock(const std::string& folder, int operation)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        int result = -1;
        while (m_fd >= 0 && (result = ::flock(m_fd, operation)) != 0 && errno == EINTR) {
        }
        m_locked = result == 0;
    }
    // Waits for the lock only while `giveUp` does not hold (another instance may hold it for a whole load).
    FolderLock(const std::string& folder, int operation, const std::function<bool()>& giveUp)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        while (m_fd >= 0 && ::flock(m_fd, operation | LOCK_NB) != 0) {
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
    // Tries once, without waiting.
    static FolderLock tryExclusive(const std::string& folder) { return FolderLock(folder, LOCK_EX | LOCK_NB); }

    // Held, or there is no folder to lock (nothing to guard in it then).
    bool held() const { return m_fd < 0 || m_locked; }

    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FolderLock(FolderLock&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_locked(other.m_locked)
        , m_gaveUp(other.m_gaveUp)
    {
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool gaveUp() const { return m_gaveUp; }

private:
    int m_fd;
    bool m_locked = false;
    bool m_gaveUp = false;
};

// What an abandoned save leaves to do: the entry it was to replace goes, under the folder's exclusive lock, unless
// another entry has taken its place meanwhile (another instance saved it, its scan possibly the newest). The
// sidecar's identity decides, not its date: the sidecar keeps whole seconds, and two instances' clocks agree no
// better than the file system's.
struct Retirement {
    std::string directory;
    std::string treeFile;
    std::string sidecar;
    FileIdentity replaces;
};

// A whole file's bytes, read into memory that is not cleared first (a tree file runs to tens of megabytes).
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

std::optional<FileBytes> readWholeFile(const std::string& path, std::size_t limit)
{
    // O_NONBLOCK: a FIFO in the cache folder would otherwise hold the cache's one worker forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<FileBytes> result;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limit) {
        FileBytes file{std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(st.st_size)]),
                       static_cast<std::size_t>(st.st_size)};
        if (!file.data) {
            ::close(fd);
            return std::nullopt;
        }
        std::size_t done = 0;
        while (done < file.size) {
            const ssize_t n = ::read(fd, file.data.get() + done, file.size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (done == file.size)
            result = std::move(file);
    }
    ::close(fd);
    return result;
}

// Runs `work` on a thread of its own at a lower priority and waits for it. A save encodes a whole tree (seconds of a
// core for millions of entries) just as the window lays that tree out and draws it: it takes what the window leaves.
// A thread of its own, because an unprivileged process cannot raise a thread's priority again.
void atLowerPriority(const std::function<void()>& work)
{
    std::exception_ptr failure;
    std::thread thread([&] {
        platform::lowerThisThreadsPriority(10);
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

ScanCacheMeta::TimePoint modificationTime(const struct stat& st)
{
    using namespace std::chrono;
    return ScanCacheMeta::TimePoint(duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec)
                                                                          + nanoseconds(st.st_mtim.tv_nsec)));
}

} // namespace

struct ScanCacheStore::Prefetch {
    std::string key;
    std::mutex mutex;
    bool discarded = false;
    std::optional<ScanCacheEntry> entry;
};

ScanCacheStore::ScanCacheStore(std::string directory, const platform::Clock& clock)
    : m_directory(std::move(directory))
    , m_clock(&clock)
{
}

std::string ScanCacheStore::defaultDirectory()
{
    const std::string data = platform::xdgFolder(platform::XdgFolder::data);
    return data.empty() ? std::string() : data + "/Vostrand/scans";
}

const std::string& ScanCacheStore::cacheDirectory() const
{
    ready();
    return m_directory;
}

bool ScanCacheStore::ready() const
{
    return !m_directory.empty() && platform::createFolders(m_directory);
}

std::string ScanCacheStore::treeFilePath(const std::string& rootPath) const
{
    return m_directory + "/" + ScanCache::cacheKey(rootPath) + kTreeSuffix;
}

std::string ScanCacheStore::sidecarPath(const std::string& rootPath) const
{
    return m_directory + "/" + ScanCache::cacheKey(rootPath) + kSidecarSuffix;
}

void ScanCacheStore::save(const std::string& rootPath, const FileTree& tree, std::int64_t ttlHours) const
{
    discardPrefetchOf(rootPath);
    save(rootPath, tree, ttlHours, m_clock->now(), nullptr);
}

void ScanCacheStore::save(const std::string& rootPath, const FileTree& tree, std::int64_t ttlHours,
                          ScanCacheMeta::TimePoint scannedAt, PendingCacheSave* pending) const
{
    ScanCacheMeta meta;
    meta.rootPath = ScanCache::standardizedPath(rootPath);
    meta.scannedAt = scannedAt;
    meta.ttlHours = ttlHours;
    meta.totalSize = tree.root().size();
    meta.fileCount = tree.root().fileCount();
    meta.directoryCount = tree.root().directoryCount();

    if (!ready())
        return;
    const auto abandoned = [pending] { return pending && pending->state.load() == PendingCacheSave::abandoned; };
    // The tree file is encoded straight into its temporary, outside the lock (a load need not wait for the encoding);
    // the lock covers only the two renames, so a pair is never mixed from two saves. An abandoned save stops at its
    // next chunk; the quit has removed its temporaries already.
    auto treeFile = Temporary::create(treeFilePath(rootPath), pending);
    if (!treeFile || !treeFile->write([&](int fd) {
            return ScanCache::encode(tree, meta, [fd, &abandoned](std::span<const std::uint8_t> chunk) {
                return !abandoned() && platform::writeAll(fd, chunk.data(), chunk.size());
            });
        }))
        return;
    const std::string sidecar = meta.toJson();
    auto sidecarFile = Temporary::create(sidecarPath(rootPath), pending);
    if (!sidecarFile || !sidecarFile->write([&](int fd) { return platform::writeAll(fd, sidecar); }))
        return;
    // Until its files are being put in place, a background save may still be abandoned, also while it waits for
    // the folder's lock.
    const FolderLock lock(m_directory, LOCK_EX, abandoned);
    int expected = PendingCacheSave::queued;
    if (lock.gaveUp() || (pending && !pending->state.compare_exchange_strong(expected, PendingCacheSave::committing)))
        return;
    sweepUnheldTemporaries(m_directory);
    if (!treeFile->putInPlace(treeFilePath(rootPath)) || !sidecarFile->putInPlace(sidecarPath(rootPath)) || !pending)
        return;
    // Background saves of this root queued after this one now replace this entry.
    const FileIdentity placed = FileIdentity::of(sidecarPath(rootPath));
    const std::lock_guard held(worker().lock);
    for (const auto& later : worker().saves) {
        if (later.get() != pending && later->sidecar == sidecarPath(rootPath))
            later->replaces = placed;
    }
}

QFuture<void> ScanCacheStore::saveInBackground(const std::string& rootPath, FileTreePtr tree,
                                               std::int64_t ttlHours) const
{
    const ScanCacheMeta::TimePoint now = m_clock->now();
    // A prefetch read the entry this save replaces.
    discardPrefetchOf(rootPath);
    auto pending = std::make_shared<PendingCacheSave>();
    pending->directory = m_directory;
    pending->treeFile = treeFilePath(rootPath);
    pending->sidecar = sidecarPath(rootPath);
    {
        const std::lock_guard held(worker().lock);
        pending->replaces = FileIdentity::of(pending->sidecar);
        worker().saves.push_back(pending);
    }
    return runQueued<void>([store = *this, rootPath, tree = std::move(tree), ttlHours, now, pending] {
        // Landed or given up, it is no longer under way.
        const auto done = qScopeGuard([&pending] {
            const std::lock_guard held(worker().lock);
            std::erase(worker().saves, pending);
        });
        if (tree && pending->state.load() != PendingCacheSave::abandoned)
            atLowerPriority([&] { store.save(rootPath, *tree, ttlHours, now, pending.get()); });
    });
}

int ScanCacheStore::savesUnderWay()
{
    const std::lock_guard held(worker().lock);
    return static_cast<int>(std::count_if(worker().saves.begin(), worker().saves.end(), [](const auto& save) {
        return save->state.load() != PendingCacheSave::abandoned;
    }));
}

namespace {

// Under the folder's exclusive lock: no save commits meanwhile, so the entry looked at is the one removed. False when
// another entry has taken the place of the one the save was to replace.
bool retireUnderLock(const Retirement& retirement)
{
    const FileIdentity present = FileIdentity::of(retirement.sidecar);
    if (present.exists && present != retirement.replaces)
        return false;
    // Without its sidecar a tree file is no entry (no load offers it), whoever left it.
    ::unlink(retirement.sidecar.c_str());
    ::unlink(retirement.treeFile.c_str());
    return true;
}

} // namespace

ScanCacheStore::Abandonment ScanCacheStore::abandonSavesUnderWay(const WaitFor& waitFor)
{
    Worker& all = worker();
    all.abandonedThrough = all.queued.load();
    std::vector<Retirement> retirements;
    {
        const std::lock_guard held(all.lock);
        for (const auto& save : all.saves) {
            int expected = PendingCacheSave::queued;
            if (!save->state.compare_exchange_strong(expected, PendingCacheSave::abandoned))
                continue;
            {
                const std::lock_guard temporaries(save->mutex);
                for (const std::string& temporary : save->temporaries)
                    ::unlink(temporary.c_str());
            }
            retirements.push_back({save->directory, save->treeFile, save->sidecar, save->replaces});
        }
    }
    Abandonment outcome;
    outcome.saves = static_cast<int>(retirements.size());
    // Each folder's lock is only tried, never waited for on this thread: another instance may hold it for a whole
    // load. `waitFor` looks again until it gives up.
    const auto retireWhatCan = [&] {
        std::erase_if(retirements, [&outcome](const Retirement& retirement) {
            const FolderLock lock = FolderLock::tryExclusive(retirement.directory);
            if (!lock.held())
                return false;
            ++(retireUnderLock(retirement) ? outcome.olderRemoved : outcome.newerKept);
            return true;
        });
        return retirements.empty();
    };
    if (!retireWhatCan() && waitFor)
        waitFor(retireWhatCan);
    outcome.folderHeld = static_cast<int>(retirements.size());
    return outcome;
}

std::optional<ScanCacheEntry> ScanCacheStore::load(const std::string& rootPath) const
{
    // A file that lies about its size or contents gives no cached scan, whatever it makes fail.
    try {
        return loadChecked(rootPath);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ScanCacheEntry> ScanCacheStore::loadChecked(const std::string& rootPath) const
{
    if (!ready())
        return std::nullopt;
    ++m_shared->fileLoads;
    const FolderLock lock(m_directory, LOCK_SH);
    sweepUnheldTemporaries(m_directory);
    const auto sidecar = readWholeFile(sidecarPath(rootPath), kMaxSidecarBytes);
    if (!sidecar)
        return std::nullopt;
    auto meta = ScanCacheMeta::fromJson(
        std::string_view(reinterpret_cast<const char*>(sidecar->data.get()), sidecar->size));
    if (!meta)
        return std::nullopt;
    // Threads for the load alone: a reopened tree is what the window waits for at launch.
    ParallelLoop loop(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    ScanCache::Header header;
    auto decoded = ScanCacheLoader::loadFile(treeFilePath(rootPath), ScanCache::standardizedPath(rootPath),
                                             {.loop = &loop}, &header);
    if (!decoded)
        return std::nullopt;
    auto* tree = std::get_if<FileTreePtr>(&*decoded);
    if (!tree)
        return std::nullopt;

    // Both files must come from one save: the same key, the same moment (the sidecar keeps whole seconds) and the
    // same totals. A load that overlapped a save may otherwise pair an old tree with a new summary.
    const auto savedAt = header.savedAt.size() >= 19 ? ScanCacheMeta::parseDate(header.savedAt.substr(0, 19) + "Z")
                                                      : std::nullopt;
    const FileNode& root = (*tree)->root();
    if (header.key != ScanCache::cacheKey(rootPath) || !savedAt
        || *savedAt != std::chrono::floor<std::chrono::seconds>(meta->scannedAt) || meta->totalSize != root.size()
        || meta->fileCount != root.fileCount() || meta->directoryCount != root.directoryCount())
        return std::nullopt;
    return ScanCacheEntry{std::move(*meta), std::move(*tree)};
}

QFuture<std::optional<ScanCacheEntry>> ScanCacheStore::loadInBackground(const std::string& rootPath) const
{
    // The prefetch was queued earlier on the same worker, so it has finished when this runs.
    if (auto pending = takePrefetch(rootPath))
        return runQueued<std::optional<ScanCacheEntry>>([pending] {
            const std::lock_guard lock(pending->mutex);
            return std::exchange(pending->entry, std::nullopt);
        });
    return runQueued<std::optional<ScanCacheEntry>>([store = *this, rootPath] { return store.load(rootPath); });
}

void ScanCacheStore::prefetch(const std::string& rootPath) const
{
    auto pending = std::make_shared<Prefetch>();
    pending->key = ScanCache::cacheKey(rootPath);
    std::shared_ptr<Prefetch> previous;
    {
        const std::lock_guard lock(m_shared->mutex);
        previous = std::exchange(m_shared->prefetch, pending);
    }
    drop(std::move(previous));
    runQueued<void>([store = *this, rootPath, pending] {
        // Declared before the lock: a dropped prefetch's tree is freed here on the worker, after the lock.
        auto entry = store.load(rootPath);
        const std::lock_guard lock(pending->mutex);
        if (!pending->discarded)
            pending->entry = std::move(entry);
    });
}

void ScanCacheStore::discardPrefetch() const
{
    std::shared_ptr<Prefetch> held;
    {
        const std::lock_guard lock(m_shared->mutex);
        held = std::exchange(m_shared->prefetch, nullptr);
    }
    drop(std::move(held));
}

std::shared_ptr<ScanCacheStore::Prefetch> ScanCacheStore::takePrefetch(const std::string& rootPath) const
{
    std::shared_ptr<Prefetch> held;
    {
        const std::lock_guard lock(m_shared->mutex);
        held = std::exchange(m_shared->prefetch, nullptr);
    }
    if (held && held->key != ScanCache::cacheKey(rootPath)) {
        drop(std::move(held));
        return nullptr;
    }
    return held;
}

void ScanCacheStore::discardPrefetchOf(const std::string& rootPath) const
{
    std::shared_ptr<Prefetch> held;
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->prefetch && m_shared->prefetch->key == ScanCache::cacheKey(rootPath))
            held = std::exchange(m_shared->prefetch, nullptr);
    }
    drop(std::move(held));
}

void ScanCacheStore::drop(std::shared_ptr<Prefetch> prefetch)
{
    if (!prefetch)
        return;
    const std::lock_guard lock(prefetch->mutex);
    prefetch->discarded = true;
    prefetch->entry.reset(); // a large tree is unmapped off this thread
}

void ScanCacheStore::evictStaleEntries() const
{
    evictStaleEntries(m_clock->now());
}

void ScanCacheStore::evictStaleEntries(platform::Clock::TimePoint now) const
{
    if (!ready())
        return;
    const auto cutoff = now - std::chrono::seconds(kEvictionAgeSeconds);
    // A save's temporary still there after an hour belongs to a save that never finished (its process was killed):
    // it can hold a whole tree file, so it goes long before the entries do. No save takes an hour.
    const auto leftoverCutoff = now - std::chrono::hours(1);
    forEachName(m_directory, [&](int dirFd, const char* name) {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        const bool leftover = std::string_view(name).find(kTemporaryInfix) != std::string_view::npos;
        if (modificationTime(st) < (leftover ? leftoverCutoff : cutoff))
            ::unlinkat(dirFd, name, 0);
    });
}

QFuture<void> ScanCacheStore::evictStaleEntriesInBackground() const
{
    return runQueued<void>([store = *this, now = m_clock->now()] { store.evictStaleEntries(now); });
}

} // namespace vostrand
