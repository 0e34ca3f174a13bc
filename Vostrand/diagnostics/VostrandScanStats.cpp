/*
 * Keeps the outcome of the latest recorded scan as one value, replaced and copied whole under the
 * lock, so a reader never sees fields of two scans mixed.
 */
#include "Vostrand/diagnostics/VostrandScanStats.h"

namespace vostrand {

VostrandScanStats& VostrandScanStats::shared()
{
    // Never deleted, so code still running during exit finds a live object.
    static VostrandScanStats* const instance = new VostrandScanStats(platform::Clock::system());
    return *instance;
}

VostrandScanStats::VostrandScanStats(const platform::Clock& clock)
    : m_clock(clock)
{
}

void VostrandScanStats::recordCompletion(std::int64_t fileCount, std::int64_t driveCount)
{
    const Snapshot next{m_clock.now(), driveCount, fileCount, false};
    std::lock_guard guard(m_lock);
    m_last = next;
}

void VostrandScanStats::recordFailure(std::int64_t driveCount)
{
    const Snapshot next{m_clock.now(), driveCount, std::nullopt, true};
    std::lock_guard guard(m_lock);
    m_last = next;
}

VostrandScanStats::Snapshot VostrandScanStats::snapshot() const
{
    std::lock_guard guard(m_lock);
    return m_last;
}

} // namespace vostrand
