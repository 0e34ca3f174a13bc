#include "Vostrand/filetree/TurboScanService.h"

#include "Platform/SignalStack.h"

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/FilesystemPresentation.h"
#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanMallocTuning.h"
#include "Vostrand/filetree/TurboTopLevel.h"
#include "Vostrand/filetree/TurboWorker.h"
#include "Vostrand/filetree/VolumeProbe.h"

#include <algorithm>
#include <atomic>
#include <exception>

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

    const ScanMallocTuning tuning;
    TurboProgressMerge aggregator(start);
    FileTreeBuilder root(rootPath, FilesystemPresentation::displayName(rootPath), 0);
    TurboTopLevel top;
    std::string listingError;
    if (!top.list(rootPath, options, workers, root, aggregator, listingError)) {
        sink.finish(ScanError{"Failed to enumerate " + rootPath + ": " + listingError, false});
        return;
    }

    auto scheduler = std::make_unique<TurboScheduler>(std::move(top.buckets), settings.sharing);
    TurboScanShared shared{options, *scheduler, aggregator, isCancelled, top.rootFd, settings.beforeEntering, {}, {}};
    {
        std::atomic<int> running{workers};
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) {
            threads.emplace_back([&shared, &running, &aggregator, i] {
                platform::SignalStack::forThisThread();
                TurboWorker(shared).run(static_cast<std::size_t>(i));
                if (running.fetch_sub(1) == 1)
                    aggregator.workDone();
            });
        }
        while (auto snapshot = aggregator.nextSnapshot())
            sink.send(std::move(*snapshot));
    }

    if (shared.failure) {
        sink.finish(ScanError{"Scan failed: " + *shared.failure, false});
        return;
    }
    if (isCancelled()) {
        sink.finish(ScanCancelled{});
        return;
    }
    // One allocation for the whole tree: every record is copied into it exactly once.
    std::size_t records = root.recordCount();
    std::size_t nameBytes = root.nameBytes();
    for (const auto& task : top.tasks) {
        records += 1;
        for (const TurboScanTask* work : task->handedOffWork) {
            records += work->result ? work->result->recordCount() : 0;
            nameBytes += work->result ? work->result->nameBytes() : 0;
        }
        records += task->result ? task->result->recordCount() : 0;
        nameBytes += task->result ? task->result->nameBytes() : 0;
    }
    root.reserveCapacity(records, nameBytes);
    std::vector<TurboScanTask*> families;
    for (const std::size_t bucket : scheduler->arrivals()) {
        for (const auto& task : top.tasks) {
            if (task->bucket == bucket && TurboWorker::reserve(root, *task))
                families.push_back(task.get());
        }
    }
    std::vector<FileTreeBuilder::Graft> grafts;
    std::size_t nextRecord = root.recordCount();
    for (TurboScanTask* family : families)
        TurboWorker::plan(*family, nextRecord, grafts);
    // The workers are gone: the copying and the tree's layout get threads of their own.
    ParallelLoop loop(workers);
    root.graftAll(grafts, &loop);
    grafts.clear();
    top.tasks.clear();
    scheduler.reset(); // the handed-off tasks
    shared.arenaTickets.clear();
    // What the workers freed sits in their own heaps, which this thread's allocations never reuse: kept, it would
    // add a sixth to the peak. The tree's arrays are mapped in bulk, so giving it back first costs no page faults.
    ::malloc_trim(0);
    FileTreePtr tree = std::move(root).finish(FileTreeBuilder::Totals::compute, FileTreeBuilder::Depth::fromRoot, &loop);
    if (isCancelled()) {
        sink.finish(ScanCancelled{});
        return;
    }
    const ScanProgress final = aggregator.final(rootPath);
    sink.send(final);
    sink.finish(ScanCompleted{std::move(tree)});

    if (!reporter)
        return;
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

TurboScanService::TurboScanService(const platform::Clock& clock, EventReporter reporter, Settings settings)
    : m_clock(clock)
    , m_reporter(std::move(reporter))
    , m_workerCount(workerCount(settings.processors > 0 ? settings.processors : availableProcessors()))
    , m_settings(std::move(settings))
{
}

TurboScanService::~TurboScanService()
{
    std::lock_guard lock(m_runsMutex);
    m_runs.clear(); // each jthread asks its scan to stop, then joins
}

void TurboScanService::reapFinished()
{
    m_runs.remove_if([](const Run& r) { return r.done->load(); });
}

ScanStream TurboScanService::scan(std::string path, ScanEntryRules::Options options)
{
    auto [stream, sink] = makeScanStream();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_runsMutex);
    reapFinished();
    m_runs.push_back(Run{
        std::jthread([path = std::move(path), options, sink = std::move(sink), done, &clock = m_clock,
                      workers = m_workerCount, settings = m_settings,
                      reporter = m_reporter](std::stop_token stop) mutable {
            platform::SignalStack::forThisThread();
            try {
                std::atomic<bool> stopped{false};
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
    return std::clamp(processors, 1, kMaxWorkers);
}

int TurboScanService::availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::vector<std::vector<std::size_t>> TurboScanService::deal(std::size_t entryCount, int workers)
{
    std::vector<std::vector<std::size_t>> buckets(static_cast<std::size_t>(std::max(workers, 1)));
    for (std::size_t i = 0; i < entryCount; ++i)
        buckets[i % buckets.size()].push_back(i);
    return buckets;
}

namespace {
std::mutex defaultReporterMutex;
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
    static TurboScanService instance;
    return instance;
}

} // namespace vostrand
