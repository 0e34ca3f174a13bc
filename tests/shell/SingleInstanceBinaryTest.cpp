/*
 * Runs the program as real child processes and checks which of them stay alive. The first start
 * becomes the primary; a later one must exit with code 0 while the primary keeps running. The
 * second test kills the primary first, so that two new starts race over the socket it left behind.
 */
#include "shell/VostrandProcesses.h"

#include <QCoreApplication>

namespace {

class SingleInstanceBinary : public VostrandProcesses {};

TEST_F(SingleInstanceBinary, SecondStartsWithoutDisplayHandOverAndExit)
{
    QProcess* primary = start({}, true);
    ASSERT_TRUE(waitForPrimary(primary));

    for (const QStringList& arguments :
         {QStringList{QStringLiteral("vostrand://auth/callback?code=c&state=s")}, QStringList{}}) {
        QProcess* second = start(arguments, false);
        ASSERT_TRUE(second->waitForFinished(30000)) << arguments.join(' ').toStdString();
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0) << arguments.join(' ').toStdString();
    }
    EXPECT_EQ(primary->state(), QProcess::Running);
}

TEST_F(SingleInstanceBinary, StaleSocketAndTwoStartsAtOnceLeaveOnePrimary)
{
    // What a killed primary leaves behind.
    QProcess* first = start({}, true);
    ASSERT_TRUE(waitForPrimary(first));
    first->kill();
    first->waitForFinished(10000);
    // Without this leftover socket the two starts below would meet no stale one, so the test stops
    // here if it is gone.
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(tree.path("run/vostrand/instance"))));

    QProcess* a = start({}, true);
    QProcess* b = start({}, true);
    // One of them forwards its wish to be seen to the other and leaves.
    QProcess* leaver = nullptr;
    // Each pass waits up to 5 ms for each process, so 6000 passes give the pair about a minute.
    for (int i = 0; i < 6000 && leaver == nullptr; ++i) {
        a->waitForFinished(5);
        b->waitForFinished(5);
        if (a->state() == QProcess::NotRunning)
            leaver = a;
        else if (b->state() == QProcess::NotRunning)
            leaver = b;
    }
    ASSERT_NE(leaver, nullptr);
    EXPECT_EQ(leaver->exitCode(), 0);
    QProcess* stayer = leaver == a ? b : a;
    EXPECT_EQ(stayer->state(), QProcess::Running);

    QProcess* third = start({}, false);
    ASSERT_TRUE(third->waitForFinished(30000));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(stayer->state(), QProcess::Running);
}

} // namespace
