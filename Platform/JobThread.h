#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// One thread of its own that runs the jobs given to it one at a time, in the order they were given. For work that
// must hold neither the GUI thread nor the global thread pool (whose end at quit waits for every task in it): a call
// that may block without end, a release of hundreds of megabytes.
//
// Nothing given is dropped: the thread holds what its jobs hold, so a job given before the owner went still runs.
// Destruction does not wait; the thread ends by itself once its queue is empty. A job is never interrupted, and what
// it captured is destroyed on the thread too. A job that throws ends nothing: the next one runs.
//
// Threads: any thread may give jobs and wait.
class JobThread {
public:
    JobThread();
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues `job`; it runs after every job given before it.
    void post(std::function<void()> job);

    // Waits at most `limit` for every job given so far to finish; true when none is queued or running.
    bool settle(std::chrono::milliseconds limit) const;
    // The same without a limit.
    void waitUntilIdle() const;
    bool isIdle() const;

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
};

} // namespace platform
