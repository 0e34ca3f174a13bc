/*
 * Checks that work given to releaseLater() runs in order on one thread apart from the caller's,
 * and that waitForLateReleases() returns after it is done.
 */
#include "Platform/LateRelease.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

TEST(LateRelease, RunsInOrderOnAThreadOfItsOwnAndCanBeWaitedFor)
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    auto record = [&](int step) {
        const std::lock_guard lock(mutex);
        order.push_back(step);
        threads.push_back(std::this_thread::get_id());
    };

    platform::releaseLater([&, opened] {
        opened.wait();
        record(1);
    });
    platform::releaseLater([&] { record(2); });
    {
        // The caller got back while the first release still waits.
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty());
    }
    // Must come before the wait: the first release blocks on this gate, so waiting first would
    // never end.
    gate.set_value();
    platform::waitForLateReleases();

    const std::lock_guard lock(mutex);
    ASSERT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]);
}

TEST(LateRelease, WhatAReleaseCapturedGoesOnItsThreadToo)
{
    struct Witness {
        std::thread::id* destroyedOn;
        ~Witness() { *destroyedOn = std::this_thread::get_id(); }
    };
    std::thread::id destroyedOn;
    std::shared_ptr<Witness> witness(new Witness{&destroyedOn});
    // The move leaves the closure as the only owner, so the witness dies where the closure does; a
    // copy kept here would outlive it.
    platform::releaseLater([witness = std::move(witness)] {});
    platform::waitForLateReleases();
    // A default id stands for no thread, so this shows that the destructor has run.
    EXPECT_NE(destroyedOn, std::thread::id{});
    EXPECT_NE(destroyedOn, std::this_thread::get_id());
}
