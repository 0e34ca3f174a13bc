#include "Vostrand/shell/QuitOnTermination.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <unistd.h>

using vostrand::QuitOnTermination;

TEST(QuitOnTermination, EachSignalQuitsFromTheEventLoopOnceAndTheDefaultComesBack)
{
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        int quits = 0;
        {
            QuitOnTermination handler([&] { ++quits; });
            ASSERT_TRUE(handler.isInstalled());
            QuitOnTermination another([&] { quits += 100; });
            EXPECT_FALSE(another.isInstalled()) << "one handler at a time";

            ASSERT_EQ(::raise(number), 0);
            EXPECT_EQ(quits, 0) << "nothing runs inside the signal handler";
            QElapsedTimer bound;
            bound.start();
            while (quits == 0 && bound.elapsed() < 10'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            EXPECT_EQ(quits, 1);
        }
        struct sigaction now {};
        ASSERT_EQ(::sigaction(number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

// Once quitting has begun, a teardown that never comes back (a keyring call no one answers) cannot keep the process:
// it ends with status 0 when the deadline passes.
TEST(QuitOnTermination, AQuitWhoseTeardownHangsStillEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the Qt application runs threads
    EXPECT_EXIT(
        {
            QuitOnTermination handler([] { QCoreApplication::quit(); });
            handler.endWithinAfterQuit(std::chrono::milliseconds(50));
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
            QCoreApplication::exec();
            // The teardown hangs here, as the end of a process with a call stuck in the Secret Service would; without
            // the deadline the alarm ends the child by a signal, which fails the test instead of hanging it.
            ::alarm(30);
            for (;;)
                ::pause();
        },
        ::testing::ExitedWithCode(0), "");
}
