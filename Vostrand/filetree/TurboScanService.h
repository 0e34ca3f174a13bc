#pragma once

#include "Platform/Clock.h"
#include "Vostrand/filetree/EngineEvent.h"
#include "Vostrand/filetree/ScanEntryRules.h"
#include "Vostrand/filetree/ScanStream.h"
#include "Vostrand/filetree/TurboScanSettings.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vostrand {

// The parallel scan engine, for solid-state volumes. The scan root's top level is listed here and its files are
// sized at once; every other top-level item is dealt to one of up to eight workers (item i to worker i mod n), which
// walk them with the same SubtreeWalker as the sequential engine. Workers share work at every depth: while one is
// idle, a busy walk hands it the next folder it would have entered, and every handed-off folder is built in a
// builder of its own and grafted back where it was met, so each folder's children keep the walk's order.
//
// Differences from ScanService: the root's size is its children alone and the root is not counted as a folder;
// folder entry sizes never add to bytesScanned; a top-level package holds only its contents and is not counted as a
// file; a protected top-level folder is shown with its own entry size and no children (one skipped item); a
// top-level folder on another file system is shown the same way without the skip, and a top-level item that
// vanished before it was walked counts as one skipped item; the root's equal-size children are the top-level
// files in listing order, then each worker's share in the order the shares finished; progress counts files,
// packages and folders; a scan never fails for lack of Full Disk Access; a listing failure reads "Failed to
// enumerate <root>: <reason>"; and a successful scan reports "scan_turbo_completed".
//
// Threads: scan() may be called from any thread and returns at once. Each scan runs on a thread of its own with its
// own workers; scans of one instance run side by side. Ending a stream cancels its scan. Destroying the service
// cancels its scans and waits for their threads. The completion event goes to the reporter after the stream has
// finished, from the scan's thread. Instances made without a reporter use the process-wide default, which the
// application installs at start-up (none: events are dropped).
class TurboScanService {
public:
    using EventReporter = EngineEventReporter;

    static constexpr int kMaxWorkers = 8;
    static constexpr const char* kCompletedEvent = "scan_turbo_completed";
    static constexpr const char* kWorkerCountKey = "worker_count";

    using Sharing = TurboScanSharing;
    using Settings = TurboScanSettings;

    explicit TurboScanService(const platform::Clock& clock = platform::Clock::system(),
                              EventReporter reporter = defaultReporter(), Settings settings = {});
    ~TurboScanService();
    TurboScanService(const TurboScanService&) = delete;
    TurboScanService& operator=(const TurboScanService&) = delete;

    // Scans the folder at `path` (bytes; one trailing "/" is ignored; a root that is a symbolic link to a folder is
    // followed, links below it never are).
    ScanStream scan(std::string path, ScanEntryRules::Options options);

    int workerCount() const { return m_workerCount; }

    // Whether the storage holding `path` is solid-state; false whenever it cannot be told.
    static bool volumeIsSSD(const std::string& path);
    // The processor count clamped to 1...8.
    static int workerCount(int processors);
    static int availableProcessors();
    // Dealing: entry i of `entryCount` goes to bucket i mod `workers`.
    static std::vector<std::vector<std::size_t>> deal(std::size_t entryCount, int workers);

    // The reporter instances get when constructed without one; may be set from any thread, before or after.
    static EventReporter defaultReporter();
    static void setDefaultReporter(EventReporter reporter);

    // The process-wide instance offered to views when the application has not supplied its own.
    static TurboScanService& shared();

private:
    struct Run {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();

    const platform::Clock& m_clock;
    EventReporter m_reporter;
    int m_workerCount;
    Settings m_settings;
    std::mutex m_runsMutex;
    std::list<Run> m_runs;
};

} // namespace vostrand
