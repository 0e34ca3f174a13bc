#include "Platform/JobThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace platform {

// Shared by the owner, the thread and the registry. The registry keeps it until the thread has been joined, so it is
// never destroyed on its own thread (with a joinable std::thread in it).
struct JobThread::Queue {
    Queue(std::string name, AtQuit atQuit)
        : name(std::move(name))
        , atQuit(atQuit)
    {
    }

    const std::string name;
    const AtQuit atQuit;
    mutable std::mutex lock;
    std::condition_variable arrived;         // a job, or the owner going
    mutable std::condition_variable changed; // the queue ran empty, or the thread ended
    std::deque<std::function<void()>> jobs;
    bool running = false;
    bool ownerGone = false;
    bool ended = false; // serve() has returned: joining takes only the thread's own exit from here
    std::thread thread; // joined by whoever takes the queue out of the registry

    bool isIdle() const { return jobs.empty() && !running; }
    // Nothing left to run, and a thread whose owner went has ended as well.
    bool isSettled() const { return isIdle() && (!ownerGone || ended); }

    void serve()
    {
        // Linux keeps 15 characters of a thread's name.
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        std::unique_lock held(lock);
        for (;;) {
            arrived.wait(held, [this] { return !jobs.empty() || ownerGone; });
            if (jobs.empty())
                break;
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
                changed.notify_all();
        }
        ended = true;
        changed.notify_all();
    }
};

// Every thread not joined yet. Never destroyed: a thread stuck in a call keeps its entry, and its joinable
// std::thread, to the end of the process.
struct JobThread::Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<Queue>> queues;
    std::atomic<bool> holdingForExit {false};
};

JobThread::Registry& JobThread::registry()
{
    static Registry* const instance = new Registry;
    return *instance;
}

JobThread::JobThread(std::string name, AtQuit atQuit)
    : m_queue(std::make_shared<Queue>(std::move(name), atQuit))
{
    // Threads of owners that went end by themselves; joining them here keeps their number small.
    joinEnded();
    m_queue->thread = std::thread([queue = m_queue] { queue->serve(); });
    Registry& all = registry();
    const std::lock_guard held(all.lock);
    all.queues.push_back(m_queue);
}

JobThread::~JobThread()
{
    // Once main settles for exit, the thread waits for the process's end instead: ending now, its thread-exit
    // handlers (OpenSSL's, Qt's) would run beside exit()'s teardown of the same libraries.
    if (registry().holdingForExit.load())
        return;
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
    return m_queue->changed.wait_for(held, limit, [this] { return m_queue->isIdle(); });
}

void JobThread::waitUntilIdle() const
{
    std::unique_lock held(m_queue->lock);
    m_queue->changed.wait(held, [this] { return m_queue->isIdle(); });
}

bool JobThread::isIdle() const
{
    const std::lock_guard held(m_queue->lock);
    return m_queue->isIdle();
}

void JobThread::joinEnded()
{
    std::vector<std::shared_ptr<Queue>> ended;
    {
        Registry& all = registry();
        const std::lock_guard held(all.lock);
        const auto firstEnded = std::stable_partition(all.queues.begin(), all.queues.end(), [](const auto& queue) {
            const std::lock_guard queueHeld(queue->lock);
            return !queue->ended;
        });
        std::move(firstEnded, all.queues.end(), std::back_inserter(ended));
        all.queues.erase(firstEnded, all.queues.end());
    }
    for (const auto& queue : ended)
        queue->thread.join();
}

std::vector<std::string> JobThread::settleAll(std::chrono::steady_clock::time_point deadline)
{
    std::vector<std::shared_ptr<Queue>> queues;
    {
        Registry& all = registry();
        const std::lock_guard held(all.lock);
        queues = all.queues;
    }
    std::vector<std::string> busy;
    for (const auto& queue : queues) {
        if (queue->atQuit == AtQuit::mayDrop)
            continue;
        std::unique_lock held(queue->lock);
        const bool settled = queue->changed.wait_until(held, deadline, [&queue] { return queue->isSettled(); });
        if (!settled && std::find(busy.begin(), busy.end(), queue->name) == busy.end())
            busy.push_back(queue->name);
    }
    joinEnded();
    return busy;
}

std::vector<std::string> JobThread::settleForExit(std::chrono::steady_clock::time_point deadline)
{
    // First: an owner that goes while this waits must not start its thread's end either.
    registry().holdingForExit = true;
    return settleAll(deadline);
}

bool JobThread::mayDropBusy()
{
    Registry& all = registry();
    const std::lock_guard held(all.lock);
    return std::any_of(all.queues.begin(), all.queues.end(), [](const auto& queue) {
        const std::lock_guard queueHeld(queue->lock);
        return queue->atQuit == AtQuit::mayDrop && !queue->isIdle();
    });
}

} // namespace platform
