/*
 * Checks that a parallel loop hands out a range in slices covering each index exactly once, and
 * that a failing slice reaches the caller as an exception. Counters shared between slices are
 * atomic, because slices may run on different threads. The calls to run() return before the
 * results are read.
 */
#include "Vostrand/filetree/ParallelLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using vostrand::ParallelLoop;

TEST(ParallelLoop, CoversEveryItemOnceWhateverTheThreadsAndSlices)
{
    for (const int threads : {1, 2, 5}) {
        ParallelLoop loop(threads);
        EXPECT_EQ(loop.threads(), threads);
        for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(10'000)}) {
            for (const std::size_t grain : {std::size_t(1), std::size_t(3), std::size_t(64)}) {
                std::vector<std::atomic<int>> seen(count);
                loop.run(count, grain, [&](std::size_t begin, std::size_t end) {
                    // No slice may be empty, so with zero items the body must not be called.
                    EXPECT_LT(begin, end);
                    // The slice size is an upper bound only with several threads; a single thread
                    // may get larger slices.
                    if (threads > 1) {
                        EXPECT_LE(end - begin, grain);
                    }
                    for (std::size_t i = begin; i < end; ++i)
                        seen[i].fetch_add(1);
                });
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(seen[i].load(), 1) << threads << " threads, " << count << " items, slices of " << grain;
            }
        }
    }
}

TEST(ParallelLoop, RethrowsTheFirstFailureOnceEveryThreadStoppedAndStaysUsable)
{
    ParallelLoop loop(4);
    std::atomic<int> running{0};
    EXPECT_THROW(loop.run(1000, 1,
                          [&](std::size_t begin, std::size_t) {
                              ++running;
                              // Yielding makes it likelier that other slices are still running
                              // when one throws.
                              std::this_thread::yield();
                              --running;
                              if (begin == 10)
                                  throw std::runtime_error("slice failed");
                          }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0) << "a slice still ran after run() returned";

    std::atomic<std::size_t> sum{0};
    loop.run(100, 7, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            sum += i;
    });
    // 0 + 1 + ... + 99 = 4950, so the loop still works after the failure.
    EXPECT_EQ(sum.load(), 4950u);
}
