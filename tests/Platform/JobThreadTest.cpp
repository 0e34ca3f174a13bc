#include "Platform/JobThread.h"
#include "support/Gate.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using platform::JobThread;
using testsupport::Gate;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// The threads of this process with that name, from the kernel's own list.
int threadsNamed(const QByteArray& name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

std::chrono::steady_clock::time_point in(std::chrono::milliseconds limit)
{
    return std::chrono::steady_clock::now() + limit;
}

} // namespace

// The end of a process waits for the work of every job thread, also of one whose owner went, and names what it
// cannot wait for.
TEST(JobThread, SettlingAllNamesTheThreadsStillBusyAndWaitsForThoseWhoseOwnersWent)
{
    ASSERT_TRUE(JobThread::settleAll(in(60s)).empty()) << "a job thread of an earlier test is still busy";
    auto gate = std::make_shared<Gate>();
    auto held = std::make_unique<JobThread>("jt-held");
    held->post([gate] { gate->wait(); });
    auto done = std::make_shared<bool>(false);
    held->post([done] { *done = true; });
    held.reset();

    EXPECT_EQ(JobThread::settleAll(in(1ms)), std::vector<std::string> {"jt-held"});
    EXPECT_FALSE(*done);

    gate->open();
    EXPECT_TRUE(JobThread::settleAll(in(60s)).empty());
    EXPECT_TRUE(*done) << "a job given before its owner went did not run";
}

// A thread whose owner went has ended and is joined once the process settles: none of it runs beside exit().
TEST(JobThread, ThreadsWhoseOwnersWentAreGoneOnceSettled)
{
    for (int i = 0; i < 3; ++i) {
        JobThread thread("jt-gone");
        thread.post([] {});
    }
    JobThread living("jt-living");
    living.post([] {});
    ASSERT_TRUE(JobThread::settleAll(in(60s)).empty());
    // The kernel wakes a join before it takes the ended thread off its list; on a busy machine the entry can still be
    // read for a moment after.
    // (A living thread of an earlier repeat of this test is such a thread too.)
    EXPECT_TRUE(waitUntil([] { return threadsNamed("jt-gone") == 0 && threadsNamed("jt-living") <= 1; }, 30000))
        << threadsNamed("jt-gone") << " threads of owners that went have not ended";
    // A thread whose owner lives waits for jobs: it stays.
    EXPECT_EQ(threadsNamed("jt-living"), 1);
}
