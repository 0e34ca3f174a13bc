#include "Vostrand/filetree/TurboProgressMerge.h"

#include <utility>

namespace vostrand {

void TurboProgressMerge::add(const TurboCounts& c, std::string_view path)
{
    std::lock_guard lock(m_mutex);
    m_totals.filesScanned += c.files;
    m_totals.foldersScanned += c.folders;
    m_totals.skippedItems += c.skipped;
    m_totals.bytesScanned += c.bytes;
    m_sinceLast += c.items;
    if (m_sinceLast >= kProgressInterval) {
        m_sinceLast %= kProgressInterval;
        m_pending = m_totals;
        m_pending->currentPath = std::string(path);
        m_changed.notify_one();
    }
}

std::optional<ScanProgress> TurboProgressMerge::nextSnapshot()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending || m_workDone; });
    return std::exchange(m_pending, std::nullopt);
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
    ScanProgress p = m_totals;
    p.currentPath = std::move(rootPath);
    return p;
}

} // namespace vostrand
