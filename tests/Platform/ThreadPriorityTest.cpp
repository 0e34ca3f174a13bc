#include "Platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Each case runs on a thread of its own: a raised nice value cannot be taken back by an unprivileged process.
TEST(LowerThisThreadsPriority, RaisesOnlyTheCallingThreadAndWhatItStartsAfterwards)
{
    struct Case {
        const char* what;
        int steps;
        int expectedRaise; // from the starting value, before the clamp at 19
    };
    const std::vector<Case> cases{
        {"a few steps", 3, 3},
        {"no steps", 0, 0},
        {"negative steps never raise the priority", -5, 0},
        {"past the system's bottom", 40, 40},
    };
    const int callers = platform::thisThreadsNiceness();
    for (const Case& c : cases) {
        int start = 0;
        int returned = 0;
        int after = 0;
        int inherited = 0;
        std::thread([&] {
            start = platform::thisThreadsNiceness();
            returned = platform::lowerThisThreadsPriority(c.steps);
            after = platform::thisThreadsNiceness();
            std::thread([&] { inherited = platform::thisThreadsNiceness(); }).join();
        }).join();
        const int expected = std::min(start + c.expectedRaise, 19);
        EXPECT_EQ(returned, expected) << c.what;
        EXPECT_EQ(after, expected) << c.what;
        EXPECT_EQ(inherited, expected) << c.what << ": a thread started afterwards";
        EXPECT_EQ(platform::thisThreadsNiceness(), callers) << c.what << ": the starting thread changed too";
    }
}

} // namespace
