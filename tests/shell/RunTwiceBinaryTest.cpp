#include "Platform/LocalServiceKey.h"
#include "ReferenceService/RawHttp.h"
#include "Vostrand/settings/ServiceEndpoints.h"
#include "shell/VostrandProcesses.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Set in the copy of this test that runs inside its own network namespace.
constexpr const char* kOwnNetwork = "VOSTRAND_TEST_OWN_NETWORK";

// A new network namespace starts with its loopback interface down.
bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

struct MirroredEvent {
    QString event;
    QString installID;
    QString distinctID;
};

// Two starts of the real app reporting to the reference service, each start with the same HOME and XDG folders
// (one installation) and no Secret Service (the install id and first-open flag live in the fallback file).
class RunTwiceBinary : public VostrandProcesses {
protected:
    quint16 port = 0;
    QProcess service;
    int m_reads = 0;

    void TearDown() override
    {
        VostrandProcesses::TearDown();
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(10000);
        }
    }

    // Whether the service answers on its port.
    bool answers()
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(2000))
            return false;
        socket.write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                     + "\r\nConnection: close\r\n\r\n");
        return identitytest::readReply(socket, 5000).status == 200;
    }

    // What the service stored, oldest first, read from its database (the service lists mirrored events to no
    // one); none when it cannot be read.
    std::optional<QList<MirroredEvent>> mirrored()
    {
        const QString connection = QStringLiteral("run-twice-") + QString::number(++m_reads);
        std::optional<QList<MirroredEvent>> events;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(path("identity/identity.sqlite"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            QSqlQuery rows(db);
            if (db.open() && rows.exec(QStringLiteral("SELECT event, body FROM app_events ORDER BY id"))) {
                events.emplace();
                while (rows.next()) {
                    const QJsonObject body = QJsonDocument::fromJson(rows.value(1).toString().toUtf8()).object();
                    events->append({rows.value(0).toString(), body.value(QLatin1String("install_id")).toString(),
                                    body.value(QLatin1String("distinct_id")).toString()});
                }
            }
            rows.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        return events;
    }

    static qsizetype count(const QList<MirroredEvent>& events, const QString& name)
    {
        return std::count_if(events.begin(), events.end(), [&](const MirroredEvent& e) { return e.event == name; });
    }

    // Starts the app and waits (bounded) until the service holds `wanted`; the app is ended either way.
    ::testing::AssertionResult launchUntil(const QStringList& arguments, const QList<QPair<QString, int>>& wanted)
    {
        QProcess* app = start(arguments, true);
        bool reached = false;
        QString last;
        for (int i = 0; i < 600 && !reached && app->state() == QProcess::Running; ++i) {
            if (const auto events = mirrored()) {
                reached = true;
                last.clear();
                for (const auto& [name, times] : wanted) {
                    last += QStringLiteral("%1=%2 ").arg(name).arg(count(*events, name));
                    reached = reached && count(*events, name) >= times;
                }
            }
            if (!reached)
                app->waitForFinished(200);
        }
        const bool died = app->state() != QProcess::Running;
        // SIGTERM quits like the menu does: the app sends what it holds and ends with status 0.
        app->terminate();
        const bool ended = app->waitForFinished(30000);
        if (!ended) {
            app->kill();
            app->waitForFinished(10000);
        }
        if (reached && (!ended || app->exitStatus() != QProcess::NormalExit || app->exitCode() != 0))
            return ::testing::AssertionFailure() << "the app did not quit cleanly on SIGTERM (status "
                                                 << app->exitStatus() << ", code " << app->exitCode() << ")\n"
                                                 << app->readAllStandardError().right(4000).toStdString();
        if (reached)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << (died ? "the app ended early" : "the service did not get the events in time") << "; it holds "
               << last.toStdString() << "\napp stderr:\n"
               << app->readAllStandardError().right(4000).toStdString();
    }
};

TEST_F(RunTwiceBinary, EveryStartReportsARelaunchAndOnlyTheFirstAFirstOpenUnderOneInstallId)
{
    if (!qEnvironmentVariableIsSet(kOwnNetwork)) {
        // Runs itself again in a network namespace of its own: there the build's service port is free, and no
        // other test's app reports into this test's service. Without the right to make one directly, a user
        // namespace gives it.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const QStringList self{QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                               QStringLiteral("--gtest_filter=%1.%2")
                                   .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))};
        QByteArray output;
        for (const QStringList& how : {QStringList{QStringLiteral("--net")},
                                       QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                                   QStringLiteral("--net")}}) {
            QProcess inner;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kOwnNetwork), QStringLiteral("1"));
            inner.setProcessEnvironment(env);
            inner.setProcessChannelMode(QProcess::MergedChannels);
            inner.start(QStringLiteral("unshare"), how + self);
            if (!inner.waitForStarted(10000))
                GTEST_SKIP() << "unshare (util-linux) is not available";
            if (!inner.waitForFinished(400000)) {
                inner.kill();
                inner.waitForFinished(10000);
                FAIL() << "the run in its own network did not end:\n" << inner.readAll().toStdString();
            }
            output = inner.readAll();
            if (output.startsWith("unshare:"))
                continue;
            if (output.contains("[  SKIPPED ]"))
                GTEST_SKIP() << output.right(2000).toStdString();
            EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
            EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
            return;
        }
        GTEST_SKIP() << "no network namespace can be made here: " << output.trimmed().toStdString();
    }

    if (!bringLoopbackUp())
        GTEST_SKIP() << "cannot bring up the loopback interface";
    const QUrl identity = vostrand::ServiceEndpoints::identityUrl();
    if (identity.scheme() != QLatin1String("http") || identity.host() != QLatin1String("127.0.0.1")
        || identity.port() <= 0)
        GTEST_SKIP() << "this build does not report to the reference service: " << identity.toString().toStdString();
    port = static_cast<quint16>(identity.port());

    service.setProcessChannelMode(QProcess::MergedChannels);
    // The service's key goes where the app's starts look for it.
    QProcessEnvironment serviceEnvironment = QProcessEnvironment::systemEnvironment();
    serviceEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
    service.setProcessEnvironment(serviceEnvironment);
    service.start(QStringLiteral(VOSTRAND_IDENTITY_BINARY),
                  {QStringLiteral("--port"), QString::number(port), QStringLiteral("--data-dir"), path("identity")});
    ASSERT_TRUE(service.waitForStarted(10000));
    bool up = false;
    for (int i = 0; i < 100 && !up && service.state() == QProcess::Running; ++i) {
        up = answers() && mirrored().has_value();
        if (!up)
            service.waitForFinished(100);
    }
    ASSERT_TRUE(up) << service.readAll().toStdString();

    // The starts have no Secret Service: a bus address that leads nowhere fails at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(path("run")) + "/no-bus");

    const QString relaunched = QStringLiteral("app_relaunched");
    const QString firstOpened = QStringLiteral("app_first_opened");
    ASSERT_TRUE(launchUntil({}, {{relaunched, 1}, {firstOpened, 1}}));
    // The second start shows the settings window from its launch task, after the whole start-up: its
    // "settings_viewed" arrives once this start's first-open decision has long been made.
    ASSERT_TRUE(launchUntil({QStringLiteral("--show-settings")}, {{relaunched, 2}, {QStringLiteral("settings_viewed"), 1}}));

    const auto events = mirrored();
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(count(*events, relaunched), 2);
    EXPECT_EQ(count(*events, firstOpened), 1);
    // The install id is read before analytics starts: a new lower-case UUID, not the seeded device id, and the
    // same in both starts; the device id is the same too.
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString installID = events->first().installID;
    const QString deviceID = events->first().distinctID;
    EXPECT_TRUE(uuid.match(installID).hasMatch()) << installID.toStdString();
    EXPECT_TRUE(deviceID.startsWith(QLatin1String("dev_"))) << deviceID.toStdString();
    for (const MirroredEvent& event : *events) {
        EXPECT_EQ(event.installID, installID) << event.event.toStdString();
        EXPECT_EQ(event.distinctID, deviceID) << event.event.toStdString();
    }
}

} // namespace
