#pragma once

#include "Platform/Clock.h"
#include "Vostrand/cleanup/finder/DuplicateFinder.h"
#include "Vostrand/cleanup/finder/DuplicateSearch.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vostrand {

// Finds files of identical content below a node: equal recorded size (at least 1024 bytes), then equal SHA-256 of
// the first 65,536 bytes, then, for larger files, equal remaining content.
//
// Threads: every public call may come from any thread and returns at once. Searches run one at a time, in the order
// they were asked for, on the service's own worker thread; the fast mode reads prefixes on a few helper threads and
// merges their results in walk order, so both modes send the same elements. A search stops at its next check once
// cancel() was called after it was asked for, or once its consumer ended the stream. Destroying the service stops
// every search and waits for the worker.
class DuplicateService final : public DuplicateFinder {
public:
    // fast: parallel prefix reads, one read per inode, pairs compared block by block.
    // reference: one thread, one read at a time, every candidate hashed whole; the yardstick for benchmarks.
    using Mode = DuplicateSearch::Mode;

    struct Options {
        Mode mode = Mode::fast;
        // Prefix reads in flight in the fast mode; 0 picks 8 on solid-state storage and 2 otherwise.
        int readsInFlight = 0;
        const platform::Clock* clock = nullptr; // the system clock when null
    };

    DuplicateService();
    explicit DuplicateService(Options options);
    ~DuplicateService() override;
    DuplicateService(const DuplicateService&) = delete;
    DuplicateService& operator=(const DuplicateService&) = delete;

    DuplicateStream findDuplicates(FileTreePtr tree, const FileNode* root) override;
    void cancel() override;

private:
    struct Job;
    void workerLoop(std::stop_token stop);

    Options m_options;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_jobs; // queued and running, oldest first
    // When the last throttled progress element went out; carried from one search to the next. Worker thread only.
    std::optional<platform::Clock::TimePoint> m_lastEmit;
    std::jthread m_worker;
};

} // namespace vostrand
