#include "Platform/JobThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

// Shared by the owner and the thread; the thread keeps it alive until it ends.
struct JobThread::Queue {
    mutable std::mutex lock;
    std::condition_variable arrived;      // a job, or the owner going
    mutable std::condition_variable idle; // the queue ran empty
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool ownerGone = false;

    bool isIdle() const { return jobs.empty() && !running; }

    void serve()
    {
        std::unique_lock held(lock);
        for (;;) {
            arrived.wait(held, [this] { return !jobs.empty() || ownerGone; });
            if (jobs.empty())
                return;
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            running = true;
            held.unlock();
            try {
                job();
            } catch (...) {
                // A job reports through its own result; nothing may end the thread.
            }
            job = nullptr; // what it held goes here, outside the lock
            held.lock();
            running = false;
            if (jobs.empty())
                idle.notify_all();
        }
    }
};

JobThread::JobThread()
    : m_queue(std::make_shared<Queue>())
{
    // Never joined: a job may wait in a call that does not come back.
    std::thread([queue = m_queue] { queue->serve(); }).detach();
}

JobThread::~JobThread()
{
    const std::lock_guard held(m_queue->lock);
    m_queue->ownerGone = true;
    m_queue->arrived.notify_all();
}

void JobThread::post(std::function<void()> job)
{
    const std::lock_guard held(m_queue->lock);
    m_queue->jobs.push_back(std::move(job));
    m_queue->arrived.notify_all();
}

bool JobThread::settle(std::chrono::milliseconds limit) const
{
    std::unique_lock held(m_queue->lock);
    return m_queue->idle.wait_for(held, limit, [this] { return m_queue->isIdle(); });
}

void JobThread::waitUntilIdle() const
{
    std::unique_lock held(m_queue->lock);
    m_queue->idle.wait(held, [this] { return m_queue->isIdle(); });
}

bool JobThread::isIdle() const
{
    const std::lock_guard held(m_queue->lock);
    return m_queue->isIdle();
}

} // namespace platform
