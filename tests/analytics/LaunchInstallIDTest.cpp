#include "Vostrand/analytics/LaunchInstallID.h"

#include "Platform/JobThread.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

using vostrand::readInstallIDInBackground;

TEST(LaunchInstallID, IsReadOffTheCallingThreadOnceAndAThrowingReadGivesTheEmptyText)
{
    QThread* const caller = QThread::currentThread();
    std::atomic<int> reads = 0;
    std::atomic<bool> onCaller = false;
    QFuture<QString> id = readInstallIDInBackground([&] {
        ++reads;
        onCaller = QThread::currentThread() == caller;
        return QStringLiteral("5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60");
    });
    id.waitForFinished();
    ASSERT_EQ(id.resultCount(), 1);
    EXPECT_EQ(id.result(), QStringLiteral("5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60"));
    // Every taker gets the one result.
    QFuture<QString> copy = id;
    EXPECT_EQ(copy.result(), id.result());
    EXPECT_EQ(reads.load(), 1);
    EXPECT_FALSE(onCaller.load());

    QFuture<QString> failed = readInstallIDInBackground([]() -> QString { throw std::runtime_error("locked"); });
    failed.waitForFinished();
    ASSERT_EQ(failed.resultCount(), 1);
    EXPECT_TRUE(failed.result().isEmpty());
    EXPECT_FALSE(failed.isCanceled());
}

// A read held in the keyring is one the end of the process waits for and names, as it does every job thread: a bare
// thread would run on into exit()'s teardown of the library it is inside.
TEST(LaunchInstallID, AReadStillInTheKeyringIsSettledAtTheEndOfTheProcess)
{
    using namespace std::chrono_literals;
    const auto in = [](std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; };
    ASSERT_TRUE(platform::JobThread::settleAll(in(60s)).empty());
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    QFuture<QString> id = readInstallIDInBackground([answered] {
        answered.wait();
        return QStringLiteral("5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60");
    });

    EXPECT_EQ(platform::JobThread::settleAll(in(1ms)), std::vector<std::string> {"install-id"});
    EXPECT_FALSE(id.isFinished());

    answer.set_value();
    EXPECT_TRUE(platform::JobThread::settleAll(in(60s)).empty());
    ASSERT_TRUE(id.isFinished());
    EXPECT_EQ(id.result(), QStringLiteral("5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60"));
}
