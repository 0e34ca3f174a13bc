#pragma once

#include "Vostrand/filetree/FileTree.h"
#include "Vostrand/filetree/ScanCacheMeta.h"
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

struct PendingCacheSave;

struct ScanCacheEntry {
    ScanCacheMeta meta;
    FileTreePtr tree;
};

// Keeps the last scan of each root on disk: "<key>.cache" (the tree file) and "<key>.meta.json" (its summary) in
// one private folder, $XDG_DATA_HOME/Vostrand/scans by default (folders 0700, files 0600). It never decides
// whether an entry is fresh; callers compare `scannedAt` and `ttlHours` themselves.
//
// Nothing here reports an error: a save that fails leaves the previous entry, a load that fails (a file too large,
// damaged or lying, memory refused) gives no entry. Each file is replaced through a temporary sibling of a unique
// name and a rename, so a reader sees the old or the new file, never a half-written one. Saves lock the folder
// (flock) while they write an entry's two files and loads while they read them, so saves at the same time, from this
// process or another instance, never mix a pair; a tree file and a sidecar from different saves are refused anyway.
//
// A save holds each temporary it writes locked (flock on the file itself) until the file is in place or removed. The
// kernel drops that lock with the process, so a temporary nobody holds was left by a save that ended without its
// cleanup (a killed process): each save and load removes those of its folder once it holds the folder's lock. No
// name, process id or age is trusted for this, so it holds across instances, PID namespaces and clock changes.
//
// Threads: the synchronous calls run on the caller's thread and share no memory. The *InBackground calls queue the
// work on one process-wide worker thread (a platform::JobThread), so saves land in the order they were asked for and
// a background load sees every save queued before it. The tree is immutable and shared, so encoding it off the GUI thread is safe; a
// background save runs at a lower priority, so that the window showing the tree comes first. A load maps the tree
// file and decodes it on threads of its own (ScanCacheLoader).
class ScanCacheStore {
public:
    static constexpr std::int64_t kEvictionAgeSeconds = 30LL * 24 * 3600;

    explicit ScanCacheStore(std::string directory = defaultDirectory(),
                            const platform::Clock& clock = platform::Clock::system());

    // $XDG_DATA_HOME/Vostrand/scans, else ~/.local/share/Vostrand/scans; empty without a home folder (a store
    // without a folder saves and loads nothing).
    static std::string defaultDirectory();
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

    // Deletes every file of the folder (hidden names excepted) last modified more than 30 days ago.
    void evictStaleEntries() const;
    // The same on the cache's worker thread, with "now" taken at the call: the job reads no clock of the caller's,
    // which may be gone by the time it runs.
    QFuture<void> evictStaleEntriesInBackground() const;

    // For the quit (Vostrand/shell/AppQuit.h), any thread. Background saves asked for and not landed yet (an
    // abandoned one no longer counts).
    static int savesUnderWay();

    struct Abandonment {
        int saves = 0;        // given up
        int olderRemoved = 0; // the entry the save was to replace is gone (or there was none)
        int newerKept = 0;    // another entry took the place of that one meanwhile: another instance saved it
        int folderHeld = 0;   // the folder's lock was never had: its entry stays as it was
    };
    // Looks again at `retry` until it holds or the wait gives up (the caller's deadline); false when it gave up.
    using WaitFor = std::function<bool(const std::function<bool()>& retry)>;
    // Gives up what the worker has not done yet: a save that has not begun to put its files in place is abandoned,
    // its temporaries are removed here at once and it writes nothing more (it stops at its next chunk); loads and
    // evictions not started do not start. A save already putting its files in place lands (a few renames).
    // Then, under each folder's exclusive lock (tried, and tried again through `waitFor`), the entry an abandoned
    // save was to replace is removed, so that no launch shows that older tree as the last scan: the entry there
    // when the save was asked for, or the one an earlier save of this process put there since. An entry another
    // instance saved meanwhile stays.
    static Abandonment abandonSavesUnderWay(const WaitFor& waitFor = {});

private:
    // Whether the folder is set and exists (created as needed).
    bool ready() const;
    std::optional<ScanCacheEntry> loadChecked(const std::string& rootPath) const;
    // `pending` is a background save's own state, which the quit may abandon; none for a synchronous save.
    void save(const std::string& rootPath, const FileTree& tree, std::int64_t ttlHours,
              ScanCacheMeta::TimePoint scannedAt, PendingCacheSave* pending) const;
    void evictStaleEntries(platform::Clock::TimePoint now) const;

    struct Prefetch;
    struct Shared {
        std::atomic<int> fileLoads{0};
        std::mutex mutex;
        std::shared_ptr<Prefetch> prefetch;
    };
    std::shared_ptr<Prefetch> takePrefetch(const std::string& rootPath) const;
    void discardPrefetchOf(const std::string& rootPath) const;
    static void drop(std::shared_ptr<Prefetch> prefetch);

    std::string m_directory;
    const platform::Clock* m_clock;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace vostrand
