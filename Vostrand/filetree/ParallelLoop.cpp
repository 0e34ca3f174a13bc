/*
 * Deals a loop's range out to the caller and waiting helper threads through a shared atomic
 * counter. run() publishes the loop under the mutex and raises the generation to wake the helpers;
 * all then claim slices in work() without the lock. run() returns or rethrows once m_busy is back
 * to zero.
 */
#include "Vostrand/filetree/ParallelLoop.h"

#include <algorithm>
#include <utility>

namespace vostrand {

ParallelLoop::ParallelLoop(int threads)
{
    for (int i = 1; i < threads; ++i)
        m_helpers.emplace_back([this] { help(); });
}

ParallelLoop::~ParallelLoop()
{
    {
        // Set under the lock, or a helper between its check and its sleep would miss the wake-up
        // and the join would hang.
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_helpers.clear(); // joins
}

void ParallelLoop::run(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
{
    grain = std::max<std::size_t>(grain, 1);
    if (m_helpers.empty() || count <= grain) {
        if (count > 0)
            body(0, count);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_body = &body;
        m_count = count;
        m_grain = grain;
        m_next.store(0, std::memory_order_relaxed);
        m_failure = nullptr;
        m_busy = static_cast<int>(m_helpers.size());
        ++m_generation;
    }
    m_wake.notify_all();
    work();
    std::unique_lock lock(m_mutex);
    // Even a helper that got no slice checks in, so none still reads the loop's fields when the
    // next run() overwrites them.
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_body = nullptr;
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void ParallelLoop::help()
{
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_ending || m_generation != seen; });
            if (m_ending)
                return;
            seen = m_generation;
        }
        work();
        std::lock_guard lock(m_mutex);
        if (--m_busy == 0)
            m_done.notify_one();
    }
}

void ParallelLoop::work()
{
    for (;;) {
        // Count 10 and grain 4 give [0, 4), [4, 8) and [8, 10); a claim of 12 ends the loop.
        const std::size_t begin = m_next.fetch_add(m_grain, std::memory_order_relaxed);
        if (begin >= m_count)
            return;
        try {
            (*m_body)(begin, std::min(begin + m_grain, m_count));
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::current_exception();
            m_next.store(m_count, std::memory_order_relaxed); // the rest is not started
        }
    }
}

} // namespace vostrand
