#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vostrand {

// A few threads that run one loop at a time with the calling thread: the loop's range is dealt out in slices, each
// taken by whichever thread is free. For the work left after a parallel walk, which would otherwise run on one
// thread while the others wait.
//
// Threads: run() is called from the owning thread only, one loop at a time; the body runs on every thread at once.
class ParallelLoop {
public:
    // `threads` in all, the caller's included; 1 or less runs every loop on the caller.
    explicit ParallelLoop(int threads);
    ~ParallelLoop();
    ParallelLoop(const ParallelLoop&) = delete;
    ParallelLoop& operator=(const ParallelLoop&) = delete;

    int threads() const { return static_cast<int>(m_helpers.size()) + 1; }

    // Calls body(begin, end) for slices of [0, count) of `grain` items (the last one shorter) and returns when every
    // slice is done. Without helper threads, or for a range of one slice, body(0, count) runs once on the caller. The first exception a body throws is rethrown
    // here once every thread has stopped.
    void run(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

private:
    void help();
    void work();

    std::vector<std::jthread> m_helpers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::uint64_t m_generation = 0;
    int m_busy = 0;
    bool m_ending = false;

    const std::function<void(std::size_t, std::size_t)>* m_body = nullptr;
    std::size_t m_count = 0;
    std::size_t m_grain = 1;
    std::atomic<std::size_t> m_next{0};
    std::exception_ptr m_failure;
};

} // namespace vostrand
