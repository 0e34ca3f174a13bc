#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <memory>
#include <vector>

namespace drivewatchtest {

// A private session bus for one test, and python3-dbusmock services on it. Waiting here is for other processes to
// start (bounded), not for the logic under test.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_name = QStringLiteral("drivewatch-test-") + QUuid::createUuid().toString(QUuid::Id128);
        if (!m_address.isEmpty())
            m_connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, m_name));
    }
    ~PrivateBus()
    {
        for (auto& mock : m_mocks) {
            mock->terminate();
            mock->waitForFinished(5000);
        }
        m_connection.reset();
        QDBusConnection::disconnectFromBus(m_name);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    bool isUp() const { return m_connection && m_connection->isConnected(); }
    QDBusConnection connection() const { return *m_connection; }

    // Starts `python3 -m dbusmock --template <template>` on this bus (calls logged to `logFile`) and waits until
    // `busName` has an owner.
    bool startMock(const QString& templateName, const QString& busName, const QString& logFile,
                   const QStringList& extra = {})
    {
        return startDbusmock({QStringLiteral("--template"), templateName, QStringLiteral("-l"), logFile}, busName, extra);
    }

    // A bare mock object (no template) that AddMethod then fills in.
    bool startObject(const QString& busName, const QString& path, const QString& interface)
    {
        return startDbusmock({busName, path, interface}, busName, {});
    }

    // Adds a method to a mock object; `code` is the Python body ("ret = 42").
    bool addMethod(const QString& busName, const QString& path, const QString& interface, const QString& name,
                   const QString& inSignature, const QString& outSignature, const QString& code)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(busName, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("AddMethod"));
        call << interface << name << inSignature << outSignature << code;
        return m_connection->call(call).type() == QDBusMessage::ReplyMessage;
    }

private:
    bool startDbusmock(const QStringList& what, const QString& busName, const QStringList& extra)
    {
        auto mock = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        mock->setProcessEnvironment(environment);
        mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session")};
        arguments += extra;
        arguments += what;
        // Debian's interpreter: python3-dbusmock is installed for it, not for another python3 earlier in PATH.
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                  : QStringLiteral("python3");
        mock->start(python, arguments);
        if (!mock->waitForStarted(10000))
            return false;
        QProcess* started = mock.get();
        m_mocks.push_back(std::move(mock));
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && started->state() == QProcess::Running) {
            if (m_connection->interface()->isServiceRegistered(busName))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

public:
    // Makes a mock object emit a signal (org.freedesktop.DBus.Mock.EmitSignal).
    bool emitSignal(const QString& busName, const QString& path, const QString& interface, const QString& name,
                    const QString& signature, const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(busName, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("EmitSignal"));
        call << interface << name << signature << QVariant(arguments); // a list of variants is "av"
        return m_connection->call(call).type() == QDBusMessage::ReplyMessage;
    }

    // Runs the event loop until `done` holds or five seconds pass, so queued D-Bus signals arrive.
    template <class Predicate>
    static bool processUntil(Predicate done)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return done();
    }
    // Lets signals in flight arrive (for checks that nothing happened).
    static void settle()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QString m_name;
    std::unique_ptr<QDBusConnection> m_connection;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
};

// The lines of a dbusmock call log that name `method`.
inline QStringList loggedCalls(const QString& logFile, const QString& method)
{
    QFile file(logFile);
    QStringList calls;
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.contains(QLatin1Char(' ') + method + QLatin1Char(' ')) || text.endsWith(QLatin1Char(' ') + method))
            calls.push_back(text);
    }
    return calls;
}

} // namespace drivewatchtest
