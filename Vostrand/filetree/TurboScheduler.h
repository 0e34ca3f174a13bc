#pragma once

#include "Vostrand/filetree/SubtreeWalker.h"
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
// handed off by walks, then top-level items not yet started in other workers' shares.
//
// A busy worker keeps its work to itself and walks depth-first; only while workers wait does it hand some off, and
// then many sibling folders at once (its walk's outermost ones), so a scan makes few hand-offs and the shared lock is
// taken per hand-off, not per folder. Whether anyone waits is a relaxed load of a counter, asked before every folder.
//
// Threads: every call may come from any worker; one mutex guards the queues.
class TurboScheduler {
public:
    // Handed-off folders wait with their parent's descriptor open; past this many hand-offs queued walks keep theirs.
    static constexpr int kMaxQueuedHandOffs = 256;

    struct Work {
        TurboScanTask* topLevel = nullptr;
        TurboHandOff* handOff = nullptr;
        explicit operator bool() const { return topLevel || handOff; }
    };

    TurboScheduler(std::vector<std::deque<TurboScanTask*>> buckets, TurboScanSharing sharing);

    // Blocks until there is work; nothing when all work is done or the scan stopped.
    Work next(std::size_t worker);

    WalkListener::Sharing wantsWork() const
    {
        switch (m_sharing) {
        case TurboScanSharing::everyFolder: return WalkListener::Sharing::all;
        case TurboScanSharing::halfAlways: return WalkListener::Sharing::half;
        case TurboScanSharing::whenIdle: break;
        }
        return m_demand.load(std::memory_order_relaxed) > 0 ? WalkListener::Sharing::half : WalkListener::Sharing::none;
    }

    // Claims a waiting worker for a hand-off; after a true answer the caller must either hand() something off or
    // withdraw().
    bool claim();
    void withdraw();
    // Queues `handOff` for the claimed worker, with `folders` (newly met) added to its folders; a hand-off split from
    // another one already holds the folders it takes over.
    void hand(std::unique_ptr<TurboHandOff> handOff, std::vector<std::unique_ptr<TurboScanTask>> folders = {});

    void finished(const Work& work);
    // Ends the handing out; queued folders are closed.
    void stop();

    // Shares in the order their last item finished.
    std::vector<std::size_t> arrivals();

private:
    void changed(bool everyone); // caller holds the mutex
    Work take(std::size_t worker);
    void familyDone(TurboScanTask* family);

    const TurboScanSharing m_sharing;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::deque<TurboScanTask*>> m_buckets;
    std::vector<std::size_t> m_bucketLeft;
    std::deque<TurboHandOff*> m_handedOff;
    std::vector<std::unique_ptr<TurboHandOff>> m_ownedHandOffs;
    std::vector<std::unique_ptr<TurboScanTask>> m_ownedFolders;
    std::vector<std::size_t> m_arrivals;
    int m_outstanding = 0;
    int m_sleeping = 0;
    // Waiting workers less hand-offs queued or claimed: positive while a walk should hand something off.
    std::atomic<int> m_demand{0};
    std::atomic<int> m_queued{0}; // hand-offs queued or claimed
    std::atomic<std::uint64_t> m_changes{0}; // grows whenever there may be something new for an idle worker
    bool m_stopped = false;
};

} // namespace vostrand
