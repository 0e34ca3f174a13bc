#include "Platform/SingleInstance.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::TempTree;

// Starts of the real binary, each group with its own runtime, home and XDG folders.
class SingleInstanceBinary : public ::testing::Test {
protected:
    TempTree tree;

    void SetUp() override { tree.dir("run").chmod("run", 0700).dir("home").dir("data").dir("config").dir("cache"); }

    void TearDown() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    QProcess* start(const QStringList& arguments, bool withDisplay)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(tree.path("run")));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.path("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(tree.path("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(tree.path("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(tree.path("cache")));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (withDisplay)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(VOSTRAND_BINARY), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // Waits until the primary answers on its socket (or dies): a loaded machine may keep its event loop busy with
    // the first window for longer than a later start waits.
    bool waitForPrimary(QProcess* primary)
    {
        const QString socket = QString::fromStdString(tree.path("run/vostrand/instance"));
        for (int i = 0; i < 6000 && primary->state() == QProcess::Running; ++i) {
            if (QFileInfo::exists(socket) && platform::SingleInstance::forward(socket.toStdString(), "activate"))
                return true;
            primary->waitForFinished(10);
        }
        return false;
    }

    std::vector<std::unique_ptr<QProcess>> processes;
};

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
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(tree.path("run/vostrand/instance"))));

    QProcess* a = start({}, true);
    QProcess* b = start({}, true);
    // One of them forwards its wish to be seen to the other and leaves.
    QProcess* leaver = nullptr;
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
