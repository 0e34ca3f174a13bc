/*
 * Serves scan work to a group of workers. Each worker alternates next, which picks an item or
 * sleeps, with finished, which lowers the outstanding count; at zero every sleeper is woken and
 * gets empty work. A busy walk must win a claim before it calls hand, which queues folders and
 * wakes one sleeper. The queues change under one mutex, while demand and the number of queued
 * hand-offs are atomics that walks use without it.
 */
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

TurboScheduler::Work TurboScheduler::next(std::size_t worker)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopped)
            return {};
        if (const Work w = take(worker))
            return w;
        if (m_outstanding == 0)
            return {};
        // Blocks: a spinning idle worker takes the processor from the walks that would give it work.
        const std::uint64_t seen = m_changes.load(std::memory_order_relaxed);
        ++m_sleeping;
        // Undone after waking. One sleeper raises demand to 1, a claim takes it to 0, waking to
        // -1, and the withdraw in take brings it back to 0.
        m_demand.fetch_add(1, std::memory_order_relaxed);
        m_wake.wait(lock, [&] { return m_changes.load(std::memory_order_relaxed) != seen; });
        m_demand.fetch_sub(1, std::memory_order_relaxed);
        --m_sleeping;
    }
}

bool TurboScheduler::claim()
{
    // The slot is taken before the limit is checked, so racing claims cannot pass it: with 256
    // queued the old value is 256 and the slot is given back.
    if (m_queued.fetch_add(1, std::memory_order_relaxed) >= kMaxQueuedHandOffs) {
        m_queued.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    if (m_sharing != TurboScanSharing::whenIdle)
        return true;
    int demand = m_demand.load(std::memory_order_relaxed);
    do {
        if (demand <= 0) {
            m_queued.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
    } while (!m_demand.compare_exchange_weak(demand, demand - 1, std::memory_order_relaxed));
    return true;
}

void TurboScheduler::withdraw()
{
    m_queued.fetch_sub(1, std::memory_order_relaxed);
    if (m_sharing == TurboScanSharing::whenIdle)
        m_demand.fetch_add(1, std::memory_order_relaxed);
}

void TurboScheduler::hand(std::unique_ptr<TurboHandOff> handOff, std::vector<std::unique_ptr<TurboScanTask>> folders)
{
    std::lock_guard lock(m_mutex);
    TurboHandOff* work = handOff.get();
    // Folders a split hand-off already holds were owned and listed with their family when first
    // handed off; only those appended from this index on are new.
    const std::size_t known = work->folders.size();
    for (auto& folder : folders) {
        work->folders.push_back(folder.get());
        m_ownedFolders.push_back(std::move(folder));
    }
    m_ownedHandOffs.push_back(std::move(handOff));
    if (m_stopped) {
        work->closeFolder();
        withdraw();
        return;
    }
    // Raised before the giving walk reports finished, so the family cannot count as done while
    // this hand-off waits.
    ++work->family->unfinished;
    auto& made = work->family->handedOffWork;
    made.insert(made.end(), work->folders.begin() + static_cast<std::ptrdiff_t>(known), work->folders.end());
    ++m_outstanding;
    m_handedOff.push_back(work);
    changed(false);
}

void TurboScheduler::finished(const Work& work)
{
    std::lock_guard lock(m_mutex);
    --m_outstanding;
    familyDone(work.topLevel ? work.topLevel->family : work.handOff->family);
    if (m_outstanding == 0)
        changed(true);
}

void TurboScheduler::familyDone(TurboScanTask* family)
{
    // A top-level task that led to two hand-offs needs three finished calls. An item taken by
    // another worker still counts for the share it was dealt to.
    if (--family->unfinished == 0 && --m_bucketLeft[family->bucket] == 0)
        m_arrivals.push_back(family->bucket);
}

void TurboScheduler::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    for (TurboHandOff* work : m_handedOff)
        work->closeFolder();
    changed(true);
}

std::vector<std::size_t> TurboScheduler::arrivals()
{
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

void TurboScheduler::changed(bool everyone)
{
    // Changed under the mutex, so a worker cannot miss it between reading the counter and falling
    // asleep.
    m_changes.fetch_add(1, std::memory_order_release);
    if (m_sleeping > 0) {
        if (everyone)
            m_wake.notify_all();
        else
            m_wake.notify_one();
    }
}

TurboScheduler::Work TurboScheduler::take(std::size_t worker)
{
    auto& own = m_buckets[worker];
    if (!own.empty()) {
        TurboScanTask* t = own.front();
        own.pop_front();
        return {t, nullptr};
    }
    if (!m_handedOff.empty()) {
        TurboHandOff* h = m_handedOff.front();
        m_handedOff.pop_front();
        // Its claim is used up: the worker it was claimed for, if still waiting, wants another.
        withdraw();
        return {nullptr, h};
    }
    // Taken from the back, the end its owner reaches last; worker 1 of 4 looks at shares 2, 3 and
    // 0.
    for (std::size_t k = 1; k < m_buckets.size(); ++k) {
        auto& other = m_buckets[(worker + k) % m_buckets.size()];
        if (!other.empty()) {
            TurboScanTask* t = other.back();
            other.pop_back();
            return {t, nullptr};
        }
    }
    return {};
}

} // namespace vostrand
