/*
 * Checks on which thread a StorageWorker runs its jobs, how their results and exceptions come
 * back, and in what order queued jobs land. Tests of the queue first post a job that blocks on a
 * Gate, so everything posted later stays queued until the test opens the gate; the outcome then
 * doesn't depend on timing. Jobs hold the gate and the storage through shared_ptr, because a
 * posted job may still run when the worker object is gone.
 */
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/StorageWorker.h"
#include "TolvaneAccount/session/TolvaneError.h"
#include "support/Gate.h"
#include "support/TaskWait.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using tolvane::InMemoryStorage;
using tolvane::StorageWorker;
using testsupport::Gate;

namespace {

// The values written to one key, in the order the storage received them.
class RecordingStorage {
public:
    void write(int value)
    {
        // The item is stored before its value is recorded, so whoever sees a value in order() can
        // count on that item having reached the storage.
        m_items.setData(QByteArray::number(value), QStringLiteral("item"));
        const std::lock_guard held(m_lock);
        m_order.push_back(value);
    }
    std::vector<int> order() const
    {
        const std::lock_guard held(m_lock);
        return m_order;
    }
    QByteArray stored() const { return m_items.getData(QStringLiteral("item")).value_or(QByteArray()); }

private:
    InMemoryStorage m_items;
    mutable std::mutex m_lock;
    std::vector<int> m_order;
};

// The job writes through jobThread into the caller's variable, which therefore has to live until
// the job has run; waiting for the returned task ensures that.
QCoro::Task<QThread*> resumingThread(StorageWorker& worker, QThread** jobThread)
{
    auto running = worker.run([jobThread] {
        *jobThread = QThread::currentThread();
        return 7;
    });
    const int value = co_await running;
    EXPECT_EQ(value, 7);
    co_return QThread::currentThread();
}

} // namespace

TEST(StorageWorker, RunsJobsOffTheCallingThreadAndResumesTheCallerOnItsOwnThread)
{
    StorageWorker worker;
    QThread* jobThread = nullptr;
    QThread* resumedOn = testsupport::waitFor(resumingThread(worker, &jobThread));
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
    ASSERT_NE(jobThread, nullptr);
    EXPECT_NE(jobThread, QCoreApplication::instance()->thread());
}

TEST(StorageWorker, PassesWhatAJobThrowsToTheAwaitingCoroutine)
{
    StorageWorker worker;
    EXPECT_THROW(testsupport::waitFor(worker.run([]() -> int {
                     throw tolvane::TolvaneError::keychainFailure(-25308);
                 })),
                 tolvane::TolvaneError);
    // The thread serves the next job after a throw.
    EXPECT_EQ(testsupport::waitFor(worker.run([] { return 3; })), 3);
}

// Writes given while a call hangs land later, all of them, in the order given, also when the owner went first.
TEST(StorageWorker, KeepsWritesInOrderAndRunsThemAfterTheOwnerWent)
{
    auto gate = std::make_shared<Gate>();
    auto storage = std::make_shared<RecordingStorage>();
    auto worker = std::make_unique<StorageWorker>();
    worker->post([gate] { gate->wait(); });
    for (int value = 1; value <= 20; ++value)
        worker->post([storage, value] { storage->write(value); });
    EXPECT_FALSE(worker->isIdle());
    EXPECT_TRUE(storage->order().empty()) << "a write ran past the call it was queued behind";
    // A destructor that waited for the queue would hang here, since the gate opens only
    // afterwards, and one that dropped the queue would lose all twenty writes.
    worker.reset();

    gate->open();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i + 1;
    // With the worker gone there is no settle() left to call, so the test polls the recorded order
    // instead.
    ASSERT_TRUE(testsupport::waitUntil([&] { return storage->order().size() == expected.size(); }, 30000));
    EXPECT_EQ(storage->order(), expected);
    EXPECT_EQ(storage->stored(), QByteArray("20"));
}

TEST(StorageWorker, SettlesOnlyOnceEveryJobGivenHasRun)
{
    auto gate = std::make_shared<Gate>();
    auto storage = std::make_shared<RecordingStorage>();
    StorageWorker worker;
    worker.post([gate] { gate->wait(); });
    worker.post([storage] { storage->write(1); });
    // The first job can't end while the gate is shut, so even this short wait has to run out and
    // report false.
    EXPECT_FALSE(worker.settle(std::chrono::milliseconds(1)));
    gate->open();
    ASSERT_TRUE(worker.settle(std::chrono::seconds(30)));
    EXPECT_TRUE(worker.isIdle());
    EXPECT_EQ(storage->order(), std::vector<int> {1});
}
