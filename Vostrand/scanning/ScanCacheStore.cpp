#include "Vostrand/scanning/ScanCacheStore.h"

#include "Platform/FileSystem.h"
#include "Platform/ThreadPriority.h"

#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanCache.h"
#include "Vostrand/filetree/ScanCacheLoader.h"

#include <QPromise>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

// A sidecar is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kMaxSidecarBytes = 1 << 20;

// Gives `promise` what `work` returns. An exception must not end the worker: a save that throws saved nothing, a load
// that throws found no cached scan. A job the quit gave up before it began gives nothing.
template <typename T, typename Work>
void answer(QPromise<T>& promise, bool givenUp, Work& work)
{
    try {
        if (givenUp) {
            if constexpr (!std::is_void_v<T>)
                promise.addResult(T{});
        } else if constexpr (std::is_void_v<T>) {
            work();
        } else {
            promise.addResult(work());
        }
    } catch (const std::exception&) {
        if constexpr (!std::is_void_v<T>)
            promise.addResult(T{});
    }
}

template <typename T, typename Work>
QFuture<T> runQueued(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    ScanCacheWorker::shared().post([promise, work = std::move(work)](bool givenUp) mutable {
        answer(*promise, givenUp, work);
        promise->finish();
    });
    return future;
}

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

} // namespace

struct ScanCacheStore::Prefetch {
    std::string key;
    std::mutex mutex;
    bool discarded = false;
    std::optional<ScanCacheEntry> entry;
};

ScanCacheStore::ScanCacheStore(std::string directory, const platform::Clock& clock)
    : m_folder(std::move(directory))
    , m_clock(&clock)
{
}

const std::string& ScanCacheStore::cacheDirectory() const
{
    m_folder.ready();
    return m_folder.path();
}

std::string ScanCacheStore::treeFilePath(const std::string& rootPath) const
{
    return m_folder.treeFilePath(ScanCache::cacheKey(rootPath));
}

std::string ScanCacheStore::sidecarPath(const std::string& rootPath) const
{
    return m_folder.sidecarPath(ScanCache::cacheKey(rootPath));
}

void ScanCacheStore::save(const std::string& rootPath, const FileTree& tree, std::int64_t ttlHours) const
{
    discardPrefetchOf(rootPath);
    save(rootPath, tree, ttlHours, m_clock->now(), nullptr);
}

void ScanCacheStore::save(const std::string& rootPath, const FileTree& tree, std::int64_t ttlHours,
                          ScanCacheMeta::TimePoint scannedAt, ScanCacheWorker::Save* pending) const
{
    ScanCacheMeta meta;
    meta.rootPath = ScanCache::standardizedPath(rootPath);
    meta.scannedAt = scannedAt;
    meta.ttlHours = ttlHours;
    meta.totalSize = tree.root().size();
    meta.fileCount = tree.root().fileCount();
    meta.directoryCount = tree.root().directoryCount();

    if (!m_folder.ready())
        return;
    const std::string key = ScanCache::cacheKey(rootPath);
    const auto abandoned = [pending] { return pending && pending->abandoned(); };
    const auto temporaryFor = [pending](const std::string& target) {
        return pending ? pending->makeTemporary(target) : ScanCacheFolder::Temporary::create(target);
    };
    // The tree file is encoded straight into its temporary, outside the lock (a load need not wait for the encoding);
    // the lock covers only the two renames, so a pair is never mixed from two saves. An abandoned save stops at its
    // next chunk; the quit has removed its temporaries already.
    auto treeFile = temporaryFor(m_folder.treeFilePath(key));
    if (!treeFile || !treeFile->write([&](int fd) {
            return ScanCache::encode(tree, meta, [fd, &abandoned](std::span<const std::uint8_t> chunk) {
                return !abandoned() && platform::writeAll(fd, chunk.data(), chunk.size());
            });
        }))
        return;
    const std::string sidecar = meta.toJson();
    auto sidecarFile = temporaryFor(m_folder.sidecarPath(key));
    if (!sidecarFile || !sidecarFile->write([&](int fd) { return platform::writeAll(fd, sidecar); }))
        return;
    // Until its files are being put in place, a background save may still be abandoned, also while it waits for
    // the folder's lock.
    const ScanCacheFolder::Lock lock(m_folder, ScanCacheFolder::Lock::Kind::exclusive, abandoned);
    if (lock.gaveUp() || (pending && !pending->commit()))
        return;
    m_folder.sweepUnheldTemporaries();
    if (!treeFile->putInPlace(m_folder.treeFilePath(key)) || !sidecarFile->putInPlace(m_folder.sidecarPath(key)))
        return;
    if (pending)
        ScanCacheWorker::shared().landed(*pending);
}

QFuture<void> ScanCacheStore::saveInBackground(const std::string& rootPath, FileTreePtr tree,
                                               std::int64_t ttlHours) const
{
    const ScanCacheMeta::TimePoint now = m_clock->now();
    // A prefetch read the entry this save replaces.
    discardPrefetchOf(rootPath);
    ScanCacheWorker& worker = ScanCacheWorker::shared();
    auto pending = worker.beginSave(m_folder, ScanCache::cacheKey(rootPath));
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    auto work = [store = *this, rootPath, tree = std::move(tree), ttlHours, now, pending] {
        if (tree)
            atLowerPriority([&] { store.save(rootPath, *tree, ttlHours, now, pending.get()); });
    };
    worker.postSave(
        pending, [promise, work = std::move(work)](bool givenUp) mutable { answer(*promise, givenUp, work); },
        [promise] { promise->finish(); });
    return future;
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
    if (!m_folder.ready())
        return std::nullopt;
    ++m_shared->fileLoads;
    const ScanCacheFolder::Lock lock(m_folder, ScanCacheFolder::Lock::Kind::shared);
    m_folder.sweepUnheldTemporaries();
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
    m_folder.evictStaleEntries(m_clock->now());
}

QFuture<void> ScanCacheStore::evictStaleEntriesInBackground() const
{
    return runQueued<void>([folder = m_folder, now = m_clock->now()] { folder.evictStaleEntries(now); });
}

} // namespace vostrand
