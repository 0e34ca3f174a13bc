#include "Platform/LateRelease.h"

#include "Platform/ThreadPriority.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct Releaser {
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable done;
    std::deque<std::function<void()>> queue;
    std::uint64_t handedOver = 0;
    std::uint64_t finished = 0;
    bool started = false;

    void run()
    {
        // Behind the threads that do the work the user waits for.
        lowerThisThreadsPriority(5);
        std::unique_lock lock(mutex);
        for (;;) {
            queued.wait(lock, [this] { return !queue.empty(); });
            std::function<void()> release = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            release();
            release = nullptr; // what it captured goes here too, not under the lock
            lock.lock();
            ++finished;
            done.notify_all();
        }
    }
};

// Never destroyed: the thread may still run while the process's static objects go.
Releaser& releaser()
{
    static auto* const instance = new Releaser;
    return *instance;
}

} // namespace

void releaseLater(std::function<void()> release)
{
    Releaser& r = releaser();
    {
        const std::lock_guard lock(r.mutex);
        r.queue.push_back(std::move(release));
        ++r.handedOver;
        if (!r.started) {
            r.started = true;
            std::thread([&r] { r.run(); }).detach();
        }
    }
    r.queued.notify_one();
}

void waitForLateReleases()
{
    Releaser& r = releaser();
    std::unique_lock lock(r.mutex);
    const std::uint64_t target = r.handedOver;
    r.done.wait(lock, [&] { return r.finished >= target; });
}

} // namespace platform
