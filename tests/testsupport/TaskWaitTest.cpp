#include "support/TaskWait.h"
#include "support/WaitUntil.h"

#include <QCoroSignal>
#include <QObject>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QCoro::Task<int> valueOrThrow(bool fail)
{
    if (fail)
        throw std::runtime_error("task failed");
    co_return 7;
}

// Ends when `gate` is renamed; `ended` tells when it has.
QCoro::Task<int> untilRenamed(QObject& gate, bool& ended)
{
    co_await qCoro(&gate, &QObject::objectNameChanged);
    ended = true;
    co_return 1;
}

// Waits for a task that does not end in time, then lets it end: it must touch nothing of the finished call (a
// sanitizer build sees a use after return).
void waitForATaskThatEndsTooLate()
{
    QObject gate;
    bool ended = false;
    EXPECT_THROW(testsupport::waitFor(untilRenamed(gate, ended), 0), testsupport::TaskTimedOut);
    gate.setObjectName(QStringLiteral("late"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended; }));
}

} // namespace

TEST(TaskWait, ReturnsTheResultOrRethrowsTheTasksException)
{
    EXPECT_EQ(testsupport::waitFor(valueOrThrow(false)), 7);
    EXPECT_THROW(testsupport::waitFor(valueOrThrow(true)), std::runtime_error);
}

TEST(TaskWait, ATaskThatDoesNotEndInTimeFailsTheTestInsteadOfHanging)
{
    EXPECT_NONFATAL_FAILURE(waitForATaskThatEndsTooLate(), "did not end within 0 ms");
}
