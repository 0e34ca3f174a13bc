#include "Platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A thread that lowers itself stays low, never rises again, passes its value on to threads it starts, and leaves the
// thread that started it alone.
TEST(ThreadPriority, AThreadLowersItselfOnlyAndItsOwnThreadsInheritIt)
{
    const int caller = platform::thisThreadNiceness();
    int lowered = -1, afterAskingHigher = -1, child = -1;
    bool loweredOk = false, higherOk = false;
    std::thread([&] {
        loweredOk = platform::runThisThreadAtNiceness(std::max(caller, 6));
        lowered = platform::thisThreadNiceness();
        higherOk = platform::runThisThreadAtNiceness(2); // already lower than that: nothing to do
        afterAskingHigher = platform::thisThreadNiceness();
        std::thread([&] { child = platform::thisThreadNiceness(); }).join();
    }).join();
    EXPECT_TRUE(loweredOk);
    EXPECT_EQ(lowered, std::max(caller, 6));
    EXPECT_TRUE(higherOk);
    EXPECT_EQ(afterAskingHigher, lowered);
    EXPECT_EQ(child, lowered);
    EXPECT_EQ(platform::thisThreadNiceness(), caller);
}

TEST(ThreadPriority, ValuesPastTheLowestAreTheLowest)
{
    int value = -1;
    std::thread([&] {
        platform::runThisThreadAtNiceness(40);
        value = platform::thisThreadNiceness();
    }).join();
    EXPECT_EQ(value, 19);
}

} // namespace
