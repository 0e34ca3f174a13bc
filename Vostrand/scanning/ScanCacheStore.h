#pragma once

#include "Vostrand/filetree/FileTree.h"
#include "Vostrand/filetree/ScanCacheMeta.h"
#include "Vostrand/scanning/ScanCacheFolder.h"
#include "Vostrand/scanning/ScanCacheWorker.h"
#include "Platform/Clock.h"

#include <QFuture>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vostrand {

struct ScanCacheEntry {
    ScanCacheMeta meta;
    FileTreePtr tree;
};

// Keeps the last scan of each root on disk: "<key>.cache" (the tree file) and "<key>.meta.json" (its summary) in
// one private folder, $XDG_DATA_HOME/Vostrand/scans by default. It never decides whether an entry is fresh; callers
// compare `scannedAt` and `ttlHours` themselves.
//
// Nothing here reports an error: a save that fails leaves the previous entry, a load that fails (a file too large,
// damaged or lying, memory refused) gives no entry. The folder's file protocol (temporaries, the folder's lock, what
// goes as a leftover) is ScanCacheFolder's: saves at the same time, from this process or another instance, never mix
// a pair, and a tree file and a summary from different saves are refused anyway. Each save and load sweeps the
// temporaries no save holds once it holds the folder's lock.
//
// Threads: the synchronous calls run on the caller's thread and share no memory. The *InBackground calls queue the
// work on the process's one cache worker (ScanCacheWorker, which the quit settles), so saves land in the order they
// were asked for and a background load sees every save queued before it. The tree is immutable and shared, so
// encoding it off the GUI thread is safe; a background save runs at a lower priority, so that the window showing the
// tree comes first. A load maps the tree file and decodes it on threads of its own (ScanCacheLoader).
class ScanCacheStore {
public:
    explicit ScanCacheStore(std::string directory = defaultDirectory(),
                            const platform::Clock& clock = platform::Clock::system());

    // ScanCacheFolder::defaultPath(); empty without a home folder (a store without a folder saves and loads nothing).
    static std::string defaultDirectory() { return ScanCacheFolder::defaultPath(); }
    // The folder, created (0700) with any missing parents on every call; a failure to create it is ignored.
    const std::string& cacheDirectory() const;
    std::string treeFilePath(const std::string& rootPath) const;
    std::string sidecarPath(const std::string& rootPath) const;

    // Writes the tree file, then the sidecar. `scannedAt` is now.
    void save(const std::string& rootPath, const FileTree& tree, std::int64_t ttlHours) const;
    // Takes "now" at the call, then encodes and writes on the cache's worker thread; the future ends when the files
    // are written (or the write failed).
    QFuture<void> saveInBackground(const std::string& rootPath, FileTreePtr tree, std::int64_t ttlHours) const;

    std::optional<ScanCacheEntry> load(const std::string& rootPath) const;
    // Takes over a prefetch of the same root when one is held (waiting for it on the worker if it is still loading),
    // else queues a load of its own. Any other load drops a held prefetch.
    QFuture<std::optional<ScanCacheEntry>> loadInBackground(const std::string& rootPath) const;

    // Starts loading rootPath's entry on the worker now, for a loadInBackground of the same root later: the launch
    // knows its root long before its window asks. One prefetch is held at a time; a save of that root, a load of
    // another root, or discardPrefetch() drops it (a reopened tree is large).
    void prefetch(const std::string& rootPath) const;
    void discardPrefetch() const;
    // Tree files opened by loads of this store and its copies.
    int fileLoadCount() const { return m_shared->fileLoads.load(); }

    // Deletes the temporaries no save holds, whatever their age, and every other file of the folder (hidden names
    // excepted) last modified more than 30 days ago (ScanCacheFolder::evictStaleEntries).
    void evictStaleEntries() const;
    // The same on the cache's worker thread, with "now" taken at the call: the job reads no clock of the caller's,
    // which may be gone by the time it runs.
    QFuture<void> evictStaleEntriesInBackground() const;

private:
    std::optional<ScanCacheEntry> loadChecked(const std::string& rootPath) const;
    // `pending` is a background save's own state, which the quit may abandon; none for a synchronous save.
    void save(const std::string& rootPath, const FileTree& tree, std::int64_t ttlHours,
              ScanCacheMeta::TimePoint scannedAt, ScanCacheWorker::Save* pending) const;

    struct Prefetch;
    struct Shared {
        std::atomic<int> fileLoads{0};
        std::mutex mutex;
        std::shared_ptr<Prefetch> prefetch;
    };
    std::shared_ptr<Prefetch> takePrefetch(const std::string& rootPath) const;
    void discardPrefetchOf(const std::string& rootPath) const;
    static void drop(std::shared_ptr<Prefetch> prefetch);

    ScanCacheFolder m_folder;
    const platform::Clock* m_clock;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace vostrand
