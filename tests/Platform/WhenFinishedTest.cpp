/*
 * Checks how often platform::whenFinished calls its handler, and with what, for futures that
 * finish before, during or after the attachment, are cancelled, or outlive the context object.
 * Each test plays the worker itself and calls deliver() to run what was queued, so the order of
 * events is fixed.
 */
#include "Platform/WhenFinished.h"

#include <QCoreApplication>
#include <QFutureInterface>
#include <QPromise>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A future whose finishing can be stopped halfway, where a worker thread may be preempted: its state already says
// finished, but the continuations attached so far have not run yet.
class SteppedFuture : public QFutureInterface<int> {
public:
    // The base class's version sets the finished state without running continuations, which
    // QFutureInterface<int>::reportFinished() would do in the same call.
    void markFinishedOnly() { QFutureInterfaceBase::reportFinished(); }
    void runAttachedContinuation() { runContinuation(); }
};

void deliver()
{
    // Several rounds, because an event handled in one round may post another.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

TEST(WhenFinished, AttachingWhileTheFutureIsHalfwayFinishedCallsOnceWithTheResult)
{
    QObject context;
    SteppedFuture work;
    work.reportStarted();
    const QFuture<int> future = work.future();
    work.reportResult(7);
    work.markFinishedOnly();
    std::vector<int> seen;
    platform::whenFinished(future, &context, [&](int value) { seen.push_back(value); });
    // Comes after the attachment: whichever path delivers the result, the handler must see 7 once
    // and not twice.
    work.runAttachedContinuation();
    deliver();
    EXPECT_EQ(seen, std::vector<int>{7});
}

TEST(WhenFinished, CallsOnceWhetherTheFutureFinishedBeforeOrAfter)
{
    QObject context;
    std::vector<int> seen;

    QPromise<int> early;
    early.start();
    early.addResult(1);
    early.finish();
    platform::whenFinished(early.future(), &context, [&](int value) { seen.push_back(value); });

    QPromise<int> late;
    late.start();
    platform::whenFinished(late.future(), &context, [&](int value) { seen.push_back(value); });
    deliver();
    EXPECT_EQ(seen, std::vector<int>{1});
    late.addResult(2);
    late.finish();
    deliver();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));

    QPromise<void> done;
    done.start();
    int voids = 0;
    platform::whenFinished(done.future(), &context, [&] { ++voids; });
    done.finish();
    deliver();
    EXPECT_EQ(voids, 1);
}

TEST(WhenFinished, NothingRunsForAGoneContextOrACancelledFuture)
{
    int calls = 0;
    QPromise<int> outlived;
    outlived.start();
    {
        // The context dies at the end of this block while the future is still unfinished, so the
        // result 3 must reach nobody.
        auto context = std::make_unique<QObject>();
        platform::whenFinished(outlived.future(), context.get(), [&](int) { ++calls; });
    }
    outlived.addResult(3);
    outlived.finish();
    deliver();

    QObject context;
    QPromise<int> cancelled;
    cancelled.start();
    platform::whenFinished(cancelled.future(), &context, [&](int) { ++calls; });
    // Cancelled before finish(), so the future ends without a result to hand over.
    cancelled.future().cancel();
    cancelled.finish();
    deliver();
    EXPECT_EQ(calls, 0);
}

} // namespace
