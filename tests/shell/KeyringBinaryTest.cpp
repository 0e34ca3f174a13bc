// The real app over a Secret Service that never answers (a keyring stuck on a prompt no one answers): the window
// comes up, and SIGTERM ends the process as a desktop's logout expects.
#include "shell/VostrandProcesses.h"

#include <QFile>

#include <csignal>

namespace {

// A session bus of the test's own with the silent Secret Service on it. Waiting here is for other processes to
// start (bounded), not for the logic under test.
class SilentKeyringBus {
public:
    SilentKeyringBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(10000) || !m_daemon.waitForReadyRead(10000))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_service.setProcessEnvironment(env);
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's interpreter: python3-dbus is installed for it, not for another python3 earlier in PATH.
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                  : QStringLiteral("python3");
        m_service.start(python, {QStringLiteral(SILENT_SECRET_SERVICE)});
        m_ready = m_service.waitForReadyRead(20000) && m_service.readLine().trimmed() == "ready";
    }
    ~SilentKeyringBus()
    {
        m_service.terminate();
        m_service.waitForFinished(5000);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    bool isUp() const { return m_ready; }
    // Whether a call reached the service: the app did ask the keyring (which then never answered). Waits, bounded,
    // for the service's report to arrive.
    bool heldACall()
    {
        for (int round = 0; round < 100 && !m_output.contains("held"); ++round) {
            m_service.waitForReadyRead(100);
            m_output += m_service.readAllStandardOutput();
        }
        return m_output.contains("held");
    }
    const QString& address() const { return m_address; }

private:
    QProcess m_daemon;
    QProcess m_service;
    QString m_address;
    QByteArray m_output;
    bool m_ready = false;
};

} // namespace

TEST_F(VostrandProcesses, OverAKeyringThatNeverAnswersTheWindowComesUpAndSigtermEndsTheApp)
{
    SilentKeyringBus bus;
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon or the silent Secret Service did not start";
    extraEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    QProcess* app = start({}, true);
    // The primary answers only from its event loop, after the main window was made.
    ASSERT_TRUE(waitForPrimary(app)) << app->readAllStandardError().toStdString();
    EXPECT_TRUE(bus.heldACall()) << "the app never asked the keyring, so this proves nothing";

    ASSERT_EQ(::kill(static_cast<pid_t>(app->processId()), SIGTERM), 0);
    // A desktop that logs out sends SIGTERM and waits. The app cuts its own teardown at 1.8 s (QuitOnTermination's
    // test holds that); the wait here leaves a loaded test machine room, and a keyring call on the GUI thread
    // would still keep the app running far past it.
    EXPECT_TRUE(app->waitForFinished(5000)) << "still running five seconds after SIGTERM";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}
