#pragma once

#include "Platform/SingleInstance.h"
#include "support/TempTree.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Starts of the real binary, each test with its own runtime, home and XDG folders.
class VostrandProcesses : public ::testing::Test {
protected:
    testsupport::TempTree tree;

    void SetUp() override
    {
        tree.dir("run").chmod("run", 0700).dir("home").dir("data").dir("config").dir("cache").dir("state");
    }

    void TearDown() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    // `withDisplay`: the offscreen platform; without it no display at all. Standard error is kept for reading.
    QProcess* start(const QStringList& arguments, bool withDisplay)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), path("state"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (withDisplay)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const QString& name : extraEnvironment.keys())
            env.insert(name, extraEnvironment.value(name));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(VOSTRAND_BINARY), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    QString path(const char* relative) { return QString::fromStdString(tree.path(relative)); }
    std::string socketPath() { return tree.path("run/vostrand/instance"); }

    // Waits until the primary answers on its socket (or dies): a loaded machine may keep its event loop busy with
    // the first window for longer than a later start waits. The primary answers only from its event loop, so an
    // answer also says that the main window was created.
    bool waitForPrimary(QProcess* primary)
    {
        const QString socket = QString::fromStdString(socketPath());
        for (int i = 0; i < 6000 && primary->state() == QProcess::Running; ++i) {
            if (QFileInfo::exists(socket) && platform::SingleInstance::forward(socket.toStdString(), "activate"))
                return true;
            primary->waitForFinished(10);
        }
        return false;
    }

    std::vector<std::unique_ptr<QProcess>> processes;
    // Set in every later start, over the rest.
    QProcessEnvironment extraEnvironment;
};
