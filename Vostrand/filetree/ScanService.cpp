#include "Vostrand/filetree/ScanService.h"

#include "Platform/SignalStack.h"

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/FilesystemPresentation.h"
#include "Vostrand/filetree/SubtreeWalker.h"

#include <atomic>
#include <exception>
#include <limits>
#include <thread>

namespace vostrand {

namespace {

constexpr int kProgressInterval = 1000;

// Maps room for the tree's nodes while the walk goes, on a thread that otherwise sleeps (as the parallel engine's
// waiting thread does), so that laying the tree out after the walk maps little: fresh pages cost more to map than
// to fill under virtualisation. Only for what was walked, not ahead of it: the walk's end is the scan's peak.
class NodesAhead {
public:
    NodesAhead()
        : m_thread([this] { run(); })
    {
    }
    ~NodesAhead() { stop(); }
    NodesAhead(const NodesAhead&) = delete;
    NodesAhead& operator=(const NodesAhead&) = delete;

    // The walk has made this many nodes (called by the walking thread; wakes the mapping one now and then).
    void walked(std::size_t nodes)
    {
        if (nodes < m_announced + kInterval)
            return;
        m_announced = nodes;
        m_walked.store(nodes, std::memory_order_release);
        m_walked.notify_one();
    }
    // Ends the mapping: the room is the caller's from then on.
    FileNodeReservation& stop()
    {
        if (m_thread.joinable()) {
            m_walked.store(kStopped, std::memory_order_release);
            m_walked.notify_one();
            m_thread.join();
        }
        return m_nodes;
    }

private:
    static constexpr std::size_t kInterval = 16 * kProgressInterval; // nodes between wake-ups
    static constexpr std::size_t kStopped = std::numeric_limits<std::size_t>::max();

    void run()
    {
        std::size_t seen = 0;
        for (;;) {
            m_walked.wait(seen, std::memory_order_acquire);
            seen = m_walked.load(std::memory_order_acquire);
            if (seen == kStopped)
                return;
            m_nodes.mapFor(seen);
        }
    }

    FileNodeReservation m_nodes;
    std::size_t m_announced = 0;
    std::atomic<std::size_t> m_walked{0};
    std::thread m_thread; // last: it starts once the rest exists
};

// The sequential engine's counting: folders made, files, links and every postorder visit advance progress; a
// folder's own entry size joins the bytes at its postorder visit; the Full Disk Access rule is judged after every
// counted entry until it is decided.
class SequentialCounters final : public WalkListener {
public:
    SequentialCounters(ScanSink& sink, const platform::Clock& clock, bool hasFullDiskAccess, NodesAhead& nodes)
        : m_sink(sink)
        , m_nodes(nodes)
        , m_clock(clock)
        , m_start(clock.steadyNow())
        , m_accessDecided(hasFullDiskAccess)
    {
        m_progress.startTime = clock.now();
    }

    void rootEntered(const WalkEntry&) override { ++m_progress.foldersScanned; }
    bool folderEntered(const WalkEntry& folder) override
    {
        ++m_progress.foldersScanned;
        return counted(folder);
    }
    bool fileFound(const WalkEntry& file, std::uint64_t size) override
    {
        ++m_progress.filesScanned;
        m_progress.bytesScanned += size;
        return counted(file);
    }
    void packageFound(const WalkEntry&, std::uint64_t ownSize) override
    {
        ++m_progress.filesScanned;
        m_progress.bytesScanned += ownSize;
    }
    void packageBytes(std::uint64_t bytes) override { m_progress.bytesScanned += bytes; }
    bool folderDone(const WalkEntry& folder, std::uint64_t ownSize, bool hasNode) override
    {
        if (hasNode)
            m_progress.bytesScanned += ownSize;
        return counted(folder);
    }
    void itemSkipped() override { ++m_progress.skippedItems; }

    ScanProgress finalProgress(std::string rootPath) const
    {
        ScanProgress p = m_progress;
        p.currentPath = std::move(rootPath);
        return p;
    }
    bool accessDenied() const { return m_accessDenied; }

private:
    bool counted(const WalkEntry& entry)
    {
        if (++m_sinceProgress == kProgressInterval) {
            m_sinceProgress = 0;
            m_nodes.walked(static_cast<std::size_t>(m_progress.filesScanned + m_progress.foldersScanned));
            ScanProgress p = m_progress;
            p.currentPath = std::string(entry.path);
            m_sink.send(std::move(p));
        }
        if (m_accessDecided)
            return true;
        switch (ScanEntryRules::judgeFullDiskAccess(m_clock.steadyNow() - m_start, m_progress.filesScanned,
                                                    m_progress.skippedItems)) {
        case ScanEntryRules::FullDiskAccessVerdict::notYet:
            return true;
        case ScanEntryRules::FullDiskAccessVerdict::decided:
            m_accessDecided = true;
            return true;
        case ScanEntryRules::FullDiskAccessVerdict::fail:
            m_accessDenied = true;
            return false;
        }
        return true;
    }

    ScanSink& m_sink;
    NodesAhead& m_nodes;
    const platform::Clock& m_clock;
    std::chrono::steady_clock::time_point m_start;
    ScanProgress m_progress;
    int m_sinceProgress = 0;
    bool m_accessDecided;
    bool m_accessDenied = false;
};

} // namespace

ScanService::ScanService(const platform::Clock& clock, EnteringHook beforeEntering)
    : m_clock(clock)
    , m_beforeEntering(std::move(beforeEntering))
{
}

ScanService::~ScanService()
{
    std::lock_guard lock(m_walksMutex);
    // Stop every walk first, so one that waits for its turn cannot start while an earlier one is being joined.
    for (Walk& walk : m_walks)
        walk.thread.request_stop();
    m_walks.clear();
}

void ScanService::reapFinished()
{
    m_walks.remove_if([](const Walk& w) { return w.done->load(); });
}

ScanStream ScanService::scan(std::string path, ScanEntryRules::Options options)
{
    auto [stream, sink] = makeScanStream();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_walksMutex);
    reapFinished();
    m_walks.push_back(Walk{
        std::jthread([path = std::move(path), options, sink = std::move(sink), done, walkMutex = m_walkMutex,
                      &clock = m_clock, hook = m_beforeEntering](std::stop_token stop) mutable {
            platform::SignalStack::forThisThread();
            {
                std::lock_guard walking(*walkMutex);
                if (stop.stop_requested()) {
                    sink.finish(ScanCancelled{}); // the engine went away before this walk began
                } else {
                    std::atomic<bool> stopped{false};
                    const std::stop_callback onStop(stop, [&stopped] { stopped.store(true, std::memory_order_relaxed); });
                    performScan(path, options, sink, clock, &stopped, hook);
                }
            }
            done->store(true);
        }),
        done});
    return std::move(stream);
}

void ScanService::performScan(const std::string& path, ScanEntryRules::Options options, ScanSink& sink,
                              const platform::Clock& clock, const std::atomic<bool>* stopped,
                              const EnteringHook& beforeEntering)
{
    try {
        const std::string rootPath = FilesystemPresentation::trimTrailingSlash(path);
        NodesAhead nodesAhead;
        SequentialCounters counters(sink, clock, options.hasFullDiskAccess, nodesAhead);
        // The records and names grow in place instead of doubling with a copy; the tree keeps the names' pages.
        const auto arenas = BuilderArena::sharingNames(1);
        FileTreeBuilder builder = [&] {
            const BuilderArena::Use inArena(*arenas.front());
            return FileTreeBuilder(rootPath, FilesystemPresentation::displayName(rootPath), 0);
        }();
        SubtreeWalker walker(builder, counters, CancelCheck(sink.cancelFlag(), stopped),
                             {options, SubtreeWalker::RootLink::follow, beforeEntering});

        switch (walker.walk(rootPath, FileTreeBuilder::kRoot)) {
        case SubtreeWalker::Outcome::finished:
            break;
        case SubtreeWalker::Outcome::cancelled:
            sink.finish(ScanCancelled{});
            return;
        case SubtreeWalker::Outcome::stopped:
            sink.finish(ScanError{"Full Disk Access required", true});
            return;
        case SubtreeWalker::Outcome::rootNotFolder:
        case SubtreeWalker::Outcome::rootUnreadable:
            sink.finish(ScanError{"Failed to open directory: " + rootPath, false});
            return;
        }
        FileTreePtr tree = std::move(builder).finishJoined({}, nullptr, &nodesAhead.stop());
        sink.send(counters.finalProgress(rootPath));
        sink.finish(ScanCompleted{std::move(tree)});
    } catch (const std::exception& e) {
        sink.finish(ScanError{std::string("Scan failed: ") + e.what(), false});
    }
}

} // namespace vostrand
