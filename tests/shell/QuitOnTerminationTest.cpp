/*
 * Raises SIGTERM, then SIGINT, in the test process itself and checks that the callback runs later,
 * from Qt's event loop.
 */
#include "Vostrand/shell/QuitOnTermination.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>


using vostrand::QuitOnTermination;

TEST(QuitOnTermination, EachSignalQuitsFromTheEventLoopOnceAndTheDefaultComesBack)
{
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        int quits = 0;
        {
            QuitOnTermination handler([&] { ++quits; });
            ASSERT_TRUE(handler.isInstalled());
            // Adds 100 rather than 1, so a call to the wrong callback shows in the count.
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
        // The handler's scope has closed; a null new action reads the current one without changing
        // it.
        struct sigaction now {};
        ASSERT_EQ(::sigaction(number, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}
