#include "Platform/OffThread.h"
#include "support/TaskWait.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(OffThread, RunsTheCallElsewhereAndResumesOnTheCallersThread)
{
    QThread* const caller = QThread::currentThread();
    QThread* worker = nullptr;
    QThread* resumed = nullptr;
    auto task = [&]() -> QCoro::Task<int> {
        const int value = co_await platform::offThread([&] {
            worker = QThread::currentThread();
            return 42;
        });
        resumed = QThread::currentThread();
        co_return value;
    };
    EXPECT_EQ(testsupport::waitFor(task()), 42);
    EXPECT_NE(worker, caller);
    EXPECT_EQ(resumed, caller);
}

TEST(OffThread, RethrowsWhatTheCallThrew)
{
    EXPECT_THROW(testsupport::waitFor(platform::offThread([] { throw std::runtime_error("failed"); })),
                 std::runtime_error);
    bool ran = false;
    testsupport::waitFor(platform::offThread([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(OffThread, ReleasesWhatTheCallCapturedExactlyOnce)
{
    // Captures are copied into the worker's call; every copy must be released once, or the caller's own value is
    // freed under it.
    const auto token = std::make_shared<QString>(QStringLiteral("kept by the caller"));
    const std::weak_ptr<QString> watch = token;
    auto work = [token] { return token->size(); };
    EXPECT_EQ(testsupport::waitFor(platform::offThread(work)), token->size());
    // The pool deletes its task, and the copy inside it, just after the result is reported.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(token.use_count(), 2); // the caller's and the copy in `work`
    EXPECT_FALSE(watch.expired());
}
