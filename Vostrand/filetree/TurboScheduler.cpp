#include "Vostrand/filetree/TurboScheduler.h"

namespace vostrand {

TurboScheduler::TurboScheduler(std::vector<std::deque<TurboScanTask*>> buckets, TurboScanSharing sharing)
    : m_sharing(sharing)
    , m_buckets(std::move(buckets))
    , m_bucketLeft(m_buckets.size(), 0)
{
    for (std::size_t b = 0; b < m_buckets.size(); ++b) {
        m_bucketLeft[b] = m_buckets[b].size();
        m_outstanding += static_cast<int>(m_buckets[b].size());
    }
}

TurboScanTask* TurboScheduler::next(std::size_t worker)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopped)
            return nullptr;
        if (TurboScanTask* t = take(worker))
            return t;
        if (m_outstanding == 0)
            return nullptr;
        m_hungry.store(++m_idle, std::memory_order_relaxed);
        // Blocks: a spinning idle worker takes the processor from the walks that would give it work.
        const std::uint64_t seen = m_changes.load(std::memory_order_relaxed);
        ++m_sleeping;
        m_wake.wait(lock, [&] { return m_changes.load(std::memory_order_relaxed) != seen; });
        --m_sleeping;
        m_hungry.store(--m_idle, std::memory_order_relaxed);
    }
}

bool TurboScheduler::offer(std::unique_ptr<TurboScanTask>& proposal)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped || m_handedOff.size() >= kMaxQueuedHandOffs
        || (m_sharing == TurboScanSharing::whenIdle && m_handedOff.size() >= static_cast<std::size_t>(m_idle)))
        return false;
    TurboScanTask* task = proposal.get();
    m_owned.push_back(std::move(proposal));
    ++task->family->unfinished;
    task->family->handedOffWork.push_back(task);
    ++m_outstanding;
    m_handedOff.push_back(task);
    changed(false);
    return true;
}

void TurboScheduler::finished(TurboScanTask* task)
{
    std::lock_guard lock(m_mutex);
    --m_outstanding;
    TurboScanTask* family = task->family;
    if (--family->unfinished == 0 && --m_bucketLeft[family->bucket] == 0)
        m_arrivals.push_back(family->bucket);
    if (m_outstanding == 0)
        changed(true);
}

void TurboScheduler::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    for (TurboScanTask* task : m_handedOff)
        task->closeFolder();
    changed(true);
}

std::vector<std::size_t> TurboScheduler::arrivals()
{
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

void TurboScheduler::changed(bool everyone)
{
    m_changes.fetch_add(1, std::memory_order_release);
    if (m_sleeping > 0) {
        if (everyone)
            m_wake.notify_all();
        else
            m_wake.notify_one();
    }
}

TurboScanTask* TurboScheduler::take(std::size_t worker)
{
    auto& own = m_buckets[worker];
    if (!own.empty()) {
        TurboScanTask* t = own.front();
        own.pop_front();
        return t;
    }
    if (!m_handedOff.empty()) {
        TurboScanTask* t = m_handedOff.front();
        m_handedOff.pop_front();
        return t;
    }
    for (std::size_t k = 1; k < m_buckets.size(); ++k) {
        auto& other = m_buckets[(worker + k) % m_buckets.size()];
        if (!other.empty()) {
            TurboScanTask* t = other.back();
            other.pop_back();
            return t;
        }
    }
    return nullptr;
}

} // namespace vostrand
