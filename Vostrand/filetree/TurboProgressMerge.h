#pragma once

#include "Vostrand/filetree/ScanProgress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vostrand {

// What one worker counted since it last reported.
struct TurboCounts {
    std::int64_t files = 0;
    std::int64_t folders = 0;
    std::int64_t skipped = 0;
    std::int64_t items = 0; // recorded files, packages and folders: what advances progress
    std::uint64_t bytes = 0;
};

// The parallel scan's totals, fed by every worker. Crossing each 1000 recorded items leaves a snapshot for the
// scan's thread, which sends it; workers never touch the stream and never wait for its reader.
//
// Threads: add() from any worker; the totals are atomic counters, so only a worker that crosses a thousand takes the
// lock (to leave the snapshot). A snapshot reads each counter under the lock, so none goes back.
class TurboProgressMerge {
public:
    static constexpr std::int64_t kProgressInterval = 1000;

    // Made on the scan's thread, which reads the snapshots.
    explicit TurboProgressMerge(std::chrono::system_clock::time_point start)
        : m_start(start)
    {
        m_pendingPath.reserve(kPathRoom);
    }

    void add(const TurboCounts& c, std::string_view path);

    // The next snapshot to send; nothing once the work is done and every snapshot was taken.
    std::optional<ScanProgress> nextSnapshot();
    void workDone();
    ScanProgress final(std::string rootPath);

private:
    ScanProgress totals() const;

    const std::chrono::system_clock::time_point m_start;
    std::atomic<std::int64_t> m_files{0};
    std::atomic<std::int64_t> m_folders{0};
    std::atomic<std::int64_t> m_skipped{0};
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<std::int64_t> m_items{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<ScanProgress> m_pending; // its path is in m_pendingPath until taken
    // A worker copies its path into room the scan's thread made, and the reader copies it out: the snapshots hold
    // no block of a worker's heap. The GUI thread frees every snapshot, and through its cache of freed blocks would
    // otherwise come to allocate from the workers' heaps and wait for their locks while the workers are busy.
    static constexpr std::size_t kPathRoom = 4096;
    std::string m_pendingPath;
    bool m_workDone = false;
};

} // namespace vostrand
