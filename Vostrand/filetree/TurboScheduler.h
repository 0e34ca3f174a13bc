#pragma once

#include "Vostrand/filetree/TurboScanSettings.h"
#include "Vostrand/filetree/TurboScanTask.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vostrand {

// Hands out the parallel scan's work: first each worker's own share of the top level in dealing order, then folders
// handed off by walks, then top-level items not yet started in other workers' shares. Walks hand a folder off only
// while a worker waits for work, so splitting costs nothing when every worker is busy.
//
// Threads: every call may come from any worker; one mutex guards the queues.
class TurboScheduler {
public:
    // Handed-off folders wait with their descriptors open; past this many queued the walk keeps the folder.
    static constexpr std::size_t kMaxQueuedHandOffs = 256;

    TurboScheduler(std::vector<std::deque<TurboScanTask*>> buckets, TurboScanSharing sharing);

    // Blocks until there is work; nullptr when all work is done or the scan stopped.
    TurboScanTask* next(std::size_t worker);

    bool wantsWork() const
    {
        return m_sharing == TurboScanSharing::everyFolder || m_hungry.load(std::memory_order_relaxed) > 0;
    }

    // Queues a handed-off folder when a worker is waiting for one, taking `proposal`; false leaves it (and the
    // folder's descriptor) with the caller.
    bool offer(std::unique_ptr<TurboScanTask>& proposal);

    void finished(TurboScanTask* task);
    // Ends the handing out; queued folders are closed.
    void stop();

    // Shares in the order their last item finished.
    std::vector<std::size_t> arrivals();

private:
    void changed(bool everyone); // caller holds the mutex
    TurboScanTask* take(std::size_t worker);

    const TurboScanSharing m_sharing;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::deque<TurboScanTask*>> m_buckets;
    std::vector<std::size_t> m_bucketLeft;
    std::deque<TurboScanTask*> m_handedOff;
    std::deque<std::unique_ptr<TurboScanTask>> m_owned;
    std::vector<std::size_t> m_arrivals;
    int m_outstanding = 0;
    int m_idle = 0;
    int m_sleeping = 0;
    std::atomic<int> m_hungry{0};
    std::atomic<std::uint64_t> m_changes{0}; // grows whenever there may be something new for an idle worker
    bool m_stopped = false;
};

} // namespace vostrand
