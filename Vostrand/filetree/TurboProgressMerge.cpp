/*
 * Adds up the counts of parallel workers and passes occasional snapshots to one reading thread.
 * add() updates the counters and at times leaves a pending snapshot, which nextSnapshot() waits
 * for and takes. workDone() ends that wait, and final() gives the closing totals.
 */
#include "Vostrand/filetree/TurboProgressMerge.h"

#include <utility>

namespace vostrand {

void TurboProgressMerge::add(const TurboCounts& c, std::string_view path)
{
    m_files.fetch_add(c.files, std::memory_order_relaxed);
    m_folders.fetch_add(c.folders, std::memory_order_relaxed);
    m_skipped.fetch_add(c.skipped, std::memory_order_relaxed);
    m_bytes.fetch_add(c.bytes, std::memory_order_relaxed);
    const std::int64_t before = m_items.fetch_add(c.items, std::memory_order_relaxed);
    // Going from 990 by 25 items to 1015 changes the quotient from 0 to 1 and leaves a snapshot;
    // 1015 to 1040 does not.
    if ((before + c.items) / kProgressInterval == before / kProgressInterval)
        return;
    {
        std::lock_guard lock(m_mutex);
        // A snapshot not yet taken is overwritten, so the reader gets the newer totals.
        m_pending = totals();
        m_pendingPath.assign(path);
    }
    m_changed.notify_one(); // outside the lock, so the woken reader does not block on it at once
}

ScanProgress TurboProgressMerge::totals() const
{
    ScanProgress p;
    p.startTime = m_start;
    p.filesScanned = m_files.load(std::memory_order_relaxed);
    p.foldersScanned = m_folders.load(std::memory_order_relaxed);
    p.skippedItems = m_skipped.load(std::memory_order_relaxed);
    p.bytesScanned = m_bytes.load(std::memory_order_relaxed);
    return p;
}

std::optional<ScanProgress> TurboProgressMerge::nextSnapshot()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending || m_workDone; });
    // A pending snapshot is handed out even after workDone(); the empty result comes on a later
    // call.
    std::optional<ScanProgress> snapshot = std::exchange(m_pending, std::nullopt);
    if (snapshot)
        snapshot->currentPath = m_pendingPath;
    return snapshot;
}

void TurboProgressMerge::workDone()
{
    std::lock_guard lock(m_mutex);
    m_workDone = true;
    m_changed.notify_one();
}

ScanProgress TurboProgressMerge::final(std::string rootPath)
{
    std::lock_guard lock(m_mutex);
    ScanProgress p = totals();
    p.currentPath = std::move(rootPath);
    return p;
}

} // namespace vostrand
