#include "Vostrand/analytics/LaunchInstallID.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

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
