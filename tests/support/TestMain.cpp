// The main() of every test executable: a Qt application on the offscreen platform with the software Quick backend,
// every QML warning turned into a test failure, and XDG folders pointed into a throw-away folder so no test touches
// the real user's settings, caches or logs. Built with VOSTRAND_TEST_WITHOUT_GUI for the engine libraries' tests:
// a core application then, so those executables load nothing of Qt Gui.
#include "Platform/JobThread.h"
#include "support/QtMessageGuard.h"

#ifdef VOSTRAND_TEST_WITHOUT_GUI
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#else
#include <QApplication>
#include <QQuickWindow>
using TestApplication = QApplication;
#endif
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void setDefault(const char* name, const QByteArray& value)
{
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vostrand-test-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    for (const char* sub : {"runtime", "config", "data", "state", "cache"}) {
        QDir().mkpath(home.path() + QLatin1Char('/') + QLatin1String(sub));
    }
    ::chmod((root + "/runtime").constData(), 0700);

    setDefault("QT_QPA_PLATFORM", "offscreen");
    setDefault("QT_QUICK_BACKEND", "software");
    setDefault("XDG_RUNTIME_DIR", root + "/runtime");
    // Always isolated: a test run must never read or write the developer's own files.
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_STATE_HOME", root + "/state");
    qputenv("XDG_CACHE_HOME", root + "/cache");

    TestApplication app(argc, argv);
#ifndef VOSTRAND_TEST_WITHOUT_GUI
    // Qt Quick settles its render loop and backend on first use without a lock; a QML image loader thread asking
    // at the same moment as the first window gets the default OpenGL loop, which aborts offscreen. Settle it here,
    // before any QML runs.
    { QQuickWindow settle; }
#endif
    QCoreApplication::setApplicationName(QStringLiteral("Vostrand"));
    testsupport::installQtMessageGuard();

    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // What the tests left to job threads (a dropped account manager still making its device key, a write queued
    // behind a gated call) finishes, and the threads of owners that went end, before exit() tears down the libraries
    // and objects they use. A job that never comes back fails the run without that teardown.
    const auto busy = platform::JobThread::settleForExit(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    if (!busy.empty()) {
        std::fprintf(stderr, "A job of the thread \"%s\" was still running 60 s after the tests ended\n",
                     busy.front().c_str());
        std::fflush(nullptr);
        ::_exit(status != 0 ? status : 1);
    }
    return status;
}
