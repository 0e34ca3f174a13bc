/*
 * Runs each parallel scan on a thread of its own, from listing the root to handing the finished
 * tree to a stream. performTurboScan() lists the top level into the root's builder, lets workers
 * walk the buckets while it forwards progress, then joins the pieces they built and lays out one
 * tree. The order matters: the workers are joined before their results are read, and the tasks are
 * freed before the tree is allocated. The service keeps its scans in a list guarded by
 * m_runsMutex; the process-wide default reporter has a lock of its own.
 */
#include "Vostrand/filetree/TurboScanService.h"

#include "Platform/HeapKnobs.h"
#include "Platform/SignalStack.h"
#include "Platform/ThreadPriority.h"

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/FilesystemPresentation.h"
#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanPhases.h"
#include "Vostrand/filetree/TurboTopLevel.h"
#include "Vostrand/filetree/TurboWorker.h"
#include "Vostrand/filetree/VolumeProbe.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <unordered_map>

#include <malloc.h>
#include <sched.h>

namespace vostrand {

namespace {

void performTurboScan(const std::string& path, const ScanEntryRules::Options& options, ScanSink& sink,
                      const platform::Clock& clock, int workers, const TurboScanSettings& settings,
                      const std::atomic<bool>& stopped, const TurboScanService::EventReporter& reporter)
{
    const std::string rootPath = FilesystemPresentation::trimTrailingSlash(path);
    const auto start = clock.now();
    const CancelCheck isCancelled(sink.cancelFlag(), &stopped);

    const platform::HeapKnobs::ParallelScan heapForScan;
    ScanPhases::mark("start");
    // Each worker's builders grow one after another in an arena of its own, kept until the tree is laid out; the
    // last arena holds the root's builder. The tree keeps the names where the arenas stored them.
    const auto arenas = BuilderArena::sharingNames(static_cast<std::size_t>(workers) + 1);
    TurboProgressMerge aggregator(start);
    FileTreeBuilder root = [&] {
        const BuilderArena::Use inArena(*arenas.back());
        return FileTreeBuilder(rootPath, FilesystemPresentation::displayName(rootPath), 0);
    }();
    TurboTopLevel top;
    std::string listingError;
    if (!top.list(rootPath, options, workers, root, aggregator, listingError)) {
        sink.finish(ScanError{"Failed to enumerate " + rootPath + ": " + listingError, false});
        return;
    }

    ScanPhases::mark("list");
    auto scheduler = std::make_unique<TurboScheduler>(std::move(top.buckets), settings.sharing);
    FileNodeReservation nodesAhead; // mapped by this thread while it waits for the workers
    TurboScanShared shared{options, *scheduler, aggregator, isCancelled, top.rootFd, settings.beforeEntering, {}, {}, {}};
    {
        // Declared before the threads, so it outlives them: the jthreads join when this block
        // closes.
        std::atomic<int> running{workers};
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) {
            threads.emplace_back([&shared, &running, &aggregator, &arenas, i] {
                platform::SignalStack::forThisThread();
                const BuilderArena::Use arena(*arenas[static_cast<std::size_t>(i)]);
                TurboWorker(shared).run(static_cast<std::size_t>(i));
                // fetch_sub() returns the old value, so the worker that sees 1 is the last and
                // ends the snapshot loop below.
                if (running.fetch_sub(1) == 1)
                    aggregator.workDone();
            });
        }
        while (auto snapshot = aggregator.nextSnapshot()) {
            // Read before the snapshot is moved away. The extra node is the root's, which the
            // folder count leaves out: 900 files and 100 folders ask for 1001 nodes.
            const auto seen = static_cast<std::size_t>(snapshot->filesScanned + snapshot->foldersScanned);
            sink.send(std::move(*snapshot));
            nodesAhead.mapFor(seen + 1);
        }
    }
    ScanPhases::mark("walk");

    // A failure is reported ahead of a cancellation when both happened.
    if (shared.failure) {
        sink.finish(ScanError{"Scan failed: " + *shared.failure, false});
        return;
    }
    if (isCancelled()) {
        sink.finish(ScanCancelled{});
        return;
    }
    std::vector<TurboScanTask*> families;
    // Buckets come in the order of arrivals(), and tasks of one bucket keep their order in
    // top.tasks. A task that reserve() refuses is left out of the joins.
    for (const std::size_t bucket : scheduler->arrivals()) {
        for (const auto& task : top.tasks) {
            if (task->bucket == bucket && TurboWorker::reserve(root, *task))
                families.push_back(task.get());
        }
    }
    // Each subtree is joined where the walk that met it left a node for it, parents first. What the layout needs
    // of a subtree stays in its worker's arena; the tasks and their builders go first.
    std::vector<FileTreeBuilder::Join> joins;
    std::size_t pieceCount = 0;
    for (const TurboScanTask* family : families)
        pieceCount += 1 + family->handedOffWork.size();
    joins.reserve(pieceCount);
    {
        std::unordered_map<const TurboScanTask*, std::uint32_t> pieces;
        for (TurboScanTask* family : families) {
            joins.push_back({0, family->placedAt, std::move(*family->result).detach()});
            // Piece 0 is the root's builder, so joins[k] is piece k + 1. The first family becomes
            // piece 1; a folder handed off from it and joined next names 1 as its target and
            // becomes piece 2.
            pieces.emplace(family, static_cast<std::uint32_t>(joins.size()));
            for (const TurboScanTask* work : family->handedOffWork) {
                const auto into = pieces.find(work->parent);
                // Work whose parent was not joined is skipped too, and so in turn is work below
                // it, since skipped work gets no entry in pieces.
                if (!work->result || into == pieces.end())
                    continue;
                joins.push_back({into->second, work->node, std::move(*work->result).detach()});
                pieces.emplace(work, static_cast<std::uint32_t>(joins.size()));
            }
        }
    }
    families.clear();
    top.tasks.clear();
    scheduler.reset(); // the handed-off tasks
    shared.arenaTickets.clear();
    // What the tasks held sits in the workers' heaps, which this thread's allocations never reuse: given back
    // before the tree's arrays are allocated, it stays out of the peak.
    ::malloc_trim(0);
    ScanPhases::mark("plan");
    // The workers are gone: the tree's layout gets threads of their own.
    ParallelLoop loop(workers);
    FileTreePtr tree = std::move(root).finishJoined(joins, &loop, &nodesAhead);
    joins.clear();
    ScanPhases::mark("free");
    // A cancel during the layout still counts: the finished tree is dropped.
    if (isCancelled()) {
        sink.finish(ScanCancelled{});
        return;
    }
    const ScanProgress final = aggregator.final(rootPath);
    sink.send(final);
    sink.finish(ScanCompleted{std::move(tree)});

    if (!reporter)
        return;
    // Measured from before the root was listed, so the layout is included; a part of a millisecond
    // is cut off.
    const auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - final.startTime);
    reporter(EngineEvent{TurboScanService::kCompletedEvent,
                         {
                             {"mode", std::string("turbo")},
                             {"duration_ms", std::int64_t{durationMs.count()}},
                             {"file_count", std::int64_t{final.filesScanned}},
                             {"folder_count", std::int64_t{final.foldersScanned}},
                             {"bytes", static_cast<std::int64_t>(final.bytesScanned)},
                             {TurboScanService::kWorkerCountKey, std::int64_t{workers}},
                             {"volume_is_ssd", TurboScanService::volumeIsSSD(rootPath)},
                             {"skipped_items", std::int64_t{final.skippedItems}},
                         }});
}

} // namespace

// m_workerCount is declared before m_settings, so settings.processors is read before settings is
// moved from. A positive value there replaces the detected processor count.
TurboScanService::TurboScanService(const platform::Clock& clock, EventReporter reporter, Settings settings)
    : m_clock(clock)
    , m_reporter(std::move(reporter))
    , m_workerCount(workerCount(settings.processors > 0 ? settings.processors : availableProcessors()))
    , m_settings(std::move(settings))
{
}

TurboScanService::~TurboScanService()
{
    // The lock is held while the threads are joined, so a scan's thread must not need m_runsMutex
    // to finish.
    std::lock_guard lock(m_runsMutex);
    m_runs.clear(); // each jthread asks its scan to stop, then joins
}

void TurboScanService::reapFinished()
{
    // The caller holds m_runsMutex. Erasing a run joins its thread, which is short since setting
    // done is the body's last step.
    m_runs.remove_if([](const Run& r) { return r.done->load(); });
}

ScanStream TurboScanService::scan(std::string path, ScanEntryRules::Options options)
{
    auto [stream, sink] = makeScanStream();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_runsMutex);
    reapFinished();
    // The settings and the reporter are copied into the thread; the clock is held by reference, so
    // it has to outlive the service, whose destructor waits for the thread.
    m_runs.push_back(Run{
        std::jthread([path = std::move(path), options, sink = std::move(sink), done, &clock = m_clock,
                      workers = m_workerCount, settings = m_settings,
                      reporter = m_reporter](std::stop_token stop) mutable {
            platform::SignalStack::forThisThread();
            platform::lowerThisThreadsPriority(settings.niceness); // the workers and layout threads inherit it
            try {
                std::atomic<bool> stopped{false};
                // Declared after stopped, so it is unregistered before the flag goes. If a stop
                // was already requested, the callback runs right here.
                const std::stop_callback onStop(stop, [&stopped] { stopped.store(true, std::memory_order_relaxed); });
                performTurboScan(path, options, sink, clock, workers, settings, stopped, reporter);
            } catch (const std::exception& e) {
                sink.finish(ScanError{std::string("Scan failed: ") + e.what(), false});
            }
            done->store(true);
        }),
        done});
    return std::move(stream);
}

bool TurboScanService::volumeIsSSD(const std::string& path)
{
    return VolumeProbe().isSolidState(path);
}

int TurboScanService::workerCount(int processors)
{
    // 0 gives 1, 6 gives 6 and 32 gives 8.
    return std::clamp(processors, 1, kMaxWorkers);
}

int TurboScanService::availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on, so a limit to 2 of 16 gives 2. The fallback
    // below may return 0, which workerCount() raises to 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::vector<std::vector<std::size_t>> TurboScanService::deal(std::size_t entryCount, int workers)
{
    // At least one bucket, so the modulo below has no zero divisor. 5 entries for 2 workers give
    // {0, 2, 4} and {1, 3}.
    std::vector<std::vector<std::size_t>> buckets(static_cast<std::size_t>(std::max(workers, 1)));
    for (std::size_t i = 0; i < entryCount; ++i)
        buckets[i % buckets.size()].push_back(i);
    return buckets;
}

namespace {
std::mutex defaultReporterMutex;
// Callers hold defaultReporterMutex while they use the reference.
TurboScanService::EventReporter& defaultReporterSlot()
{
    static TurboScanService::EventReporter reporter;
    return reporter;
}
} // namespace

TurboScanService::EventReporter TurboScanService::defaultReporter()
{
    std::lock_guard lock(defaultReporterMutex);
    return defaultReporterSlot();
}

void TurboScanService::setDefaultReporter(EventReporter reporter)
{
    std::lock_guard lock(defaultReporterMutex);
    defaultReporterSlot() = std::move(reporter);
}

TurboScanService& TurboScanService::shared()
{
    // Built on the first call, with the default reporter of that moment; one set afterwards is not
    // picked up.
    static TurboScanService instance;
    return instance;
}

} // namespace vostrand
