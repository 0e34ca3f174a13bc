// The vostrand-identity binary: start, ping, clean stop, a restart that keeps the session, and the start-up failures
// a user can meet (a taken port, an unreadable store).
#include "Platform/LocalServiceKey.h"
#include "RawHttp.h"
#include "support/ReferenceBrowser.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

namespace {

using namespace identitytest;

class ExecutableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        // Its own runtime folder: the key of this test's service, never another's.
        QDir().mkpath(home.path() + "/run");
        QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
        return env;
    }

    // Starts the service on a free port; returns the port, or 0 when it did not come up.
    quint16 start(QProcess& process, const QStringList& extra = {})
    {
        process.setProcessEnvironment(environment());
        process.start(VOSTRAND_IDENTITY_BINARY, QStringList{"--port", "0"} + extra);
        static const QRegularExpression listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
        QByteArray output;
        while (process.waitForReadyRead(5000)) {
            output += process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch())
                return static_cast<quint16>(match.captured(1).toUInt());
        }
        return 0;
    }

    // Runs the binary to its end while this thread keeps serving its event loop.
    int runToEnd(const QStringList& arguments, QByteArray* errors = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        process.start(VOSTRAND_IDENTITY_BINARY, arguments);
        loop.exec();
        if (errors)
            *errors = process.readAllStandardError();
        return process.state() == QProcess::NotRunning ? process.exitCode() : -1;
    }

    static int stop(QProcess& process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        process.waitForFinished(5000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The running service's key as its header line, read from this test's runtime folder.
    QByteArray keyHeader() const
    {
        const auto key = platform::LocalServiceKey::read(keyFile());
        return key.ok() ? "Vostrand-Local-Key: " + key.key.toHex() + "\r\n" : QByteArray();
    }
    std::string keyFile() const { return home.path().toStdString() + "/run/vostrand-identity/key"; }

    QTemporaryDir home;
};

TEST_F(ExecutableTest, PingsAnswersAndStopsCleanlyOnSigterm)
{
    QProcess service;
    const quint16 port = start(service);
    ASSERT_NE(port, 0);
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(port)}), 0);
    EXPECT_TRUE(QFile::exists(home.path() + "/data/vostrand-identity/identity.sqlite"));
    EXPECT_EQ(stop(service), 0);
    EXPECT_TRUE(service.readAllStandardOutput().contains("stopped"));
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(port)}), 1) << "nothing listens any more";
}

TEST_F(ExecutableTest, PingTellsAnotherProgramFromTheServiceAndATakenPortIsNamed)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&other, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = other.nextPendingConnection();
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
        socket->disconnectFromHost();
    });
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(other.serverPort())}), 2);
    QByteArray errors;
    EXPECT_EQ(runToEnd({"--port", QString::number(other.serverPort())}, &errors), 3);
    EXPECT_TRUE(errors.contains("VOSTRAND_IDENTITY_PORT")) << errors.toStdString();
}

TEST_F(ExecutableTest, WritesAFreshPrivateKeyAndTakesItAwayOnStop)
{
    QProcess service;
    const quint16 port = start(service);
    ASSERT_NE(port, 0);
    const auto first = platform::LocalServiceKey::read(keyFile());
    ASSERT_TRUE(first.ok()) << first.problem.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(stop(service), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keyFile())));

    QProcess again;
    ASSERT_NE(start(again), 0);
    const auto second = platform::LocalServiceKey::read(keyFile());
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second.key, first.key);
    EXPECT_EQ(stop(again), 0);
}

TEST_F(ExecutableTest, RefusesToStartWhenTheKeyFolderIsOpenToOthers)
{
    environment(); // makes the runtime folder
    ASSERT_TRUE(QDir().mkpath(home.path() + "/run/vostrand-identity"));
    ASSERT_TRUE(QFile::setPermissions(home.path() + "/run/vostrand-identity",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    QByteArray errors;
    EXPECT_EQ(runToEnd({"--port", "0"}, &errors), 1);
    EXPECT_TRUE(errors.contains("key folder")) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keyFile())));
}

// Another local user's program that answers /healthz exactly as the service did before it had a key, with a made-up
// proof: --ping must not take it for this user's service. Neither may a service whose key this user cannot read.
TEST_F(ExecutableTest, PingRefusesAnImpostorAndAServiceThatCannotProveItself)
{
    QTcpServer impostor;
    ASSERT_TRUE(impostor.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&impostor, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = impostor.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            const QByteArray body = "{\"ok\":true,\"service\":\"vostrand-identity\",\"proof\":\""
                + platform::LocalServiceKey::generate().toHex() + "\"}";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    });
    QProcess service;
    const quint16 port = start(service);
    ASSERT_NE(port, 0);
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(impostor.serverPort())}), 2);

    ASSERT_EQ(platform::LocalServiceKey::write(keyFile(), platform::LocalServiceKey::generate()), std::nullopt);
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(port)}), 2) << "a stale key proves nothing";
    QFile::remove(QString::fromStdString(keyFile()));
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(port)}), 2) << "no key proves nothing";
    EXPECT_EQ(stop(service), 0);
}

TEST_F(ExecutableTest, AnUnreadableStoreStopsStartUpWithAMessage)
{
    QDir().mkpath(home.path() + "/data/vostrand-identity");
    QFile::setPermissions(home.path() + "/data/vostrand-identity",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile garbage(home.path() + "/data/vostrand-identity/identity.sqlite");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    QByteArray errors;
    EXPECT_EQ(runToEnd({"--port", "0"}, &errors), 1);
    EXPECT_TRUE(errors.contains("not a database")) << errors.toStdString();
}

TEST_F(ExecutableTest, ARestartKeepsTheSession)
{
    QProcess service;
    quint16 port = start(service);
    ASSERT_NE(port, 0);
    const QString origin = "http://127.0.0.1:" + QString::number(port);
    QUrl authorize(origin + "/authorize");
    QUrlQuery query;
    for (const auto& [name, value] : QList<QPair<QString, QString>>{
             {"response_type", "code"}, {"client_id", "vostrand"}, {"redirect_uri", "vostrand://auth/callback"},
             {"state", "s"}, {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
             {"code_challenge_method", "S256"}, {"tolvane_app_slug", "vostrand"}, {"tolvane_client_version", "2.1.6"},
             {"tolvane_lib_version", "0.9.2"}})
        query.addQueryItem(name, value);
    authorize.setQuery(query);
    testsupport::ReferenceBrowser browser;
    const auto approved = browser.run(authorize, testsupport::ReferenceBrowser::Decision::Approve);
    ASSERT_TRUE(approved.failure.isEmpty()) << approved.failure.toStdString();

    const auto post = [this](quint16 toPort, const QByteArray& path, const QByteArray& headers, const QJsonObject& body) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, toPort);
        socket.waitForConnected(2000);
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(toPort)
                     + "\r\nContent-Type: application/json\r\n" + keyHeader() + headers
                     + "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json);
        return readReply(socket);
    };
    const RawReply session = post(port, "/api/app-sessions/exchange", {},
                                  {{"app_slug", "vostrand"},
                                   {"code", QUrlQuery(approved.location).queryItemValue("code", QUrl::FullyDecoded)},
                                   {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"}});
    ASSERT_EQ(session.status, 200) << session.body.toStdString();
    const QByteArray tas = QJsonDocument::fromJson(session.body).object().value("tas").toString().toLatin1();

    EXPECT_EQ(stop(service), 0);
    QProcess again;
    port = start(again);
    ASSERT_NE(port, 0);
    EXPECT_EQ(post(port, "/api/app-data-token", "Authorization: Bearer " + tas + "\r\n", {{"app_slug", "vostrand"}}).status,
              200);
    EXPECT_EQ(stop(again), 0);
}

} // namespace
