// The application's runners: work runs elsewhere, its step back on the GUI thread only while its context lives.
#include "Vostrand/maps/view/TaskRunner.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

using namespace vostrand;

namespace {

TEST(ThreadPoolTaskRunner, StepsRunOnTheGuiThreadAndOnlyForContextsStillThere)
{
    auto kept = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> workOffThread = false;
    QThread* appliedOn = nullptr;
    bool goneApplied = false;

    const auto runner = threadPoolTaskRunner();
    runner->start(kept.get(), [&] {
        released.wait();
        workOffThread = QThread::currentThread() != qApp->thread();
        return TaskRunner::Apply([&] { appliedOn = QThread::currentThread(); });
    });
    runner->start(gone.get(), [&] {
        released.wait();
        return TaskRunner::Apply([&] { goneApplied = true; });
    });
    // The second context goes while its work still runs.
    gone.reset();
    release.set_value();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);

    EXPECT_TRUE(workOffThread);
    EXPECT_EQ(appliedOn, qApp->thread());
    EXPECT_FALSE(goneApplied);
}

} // namespace
