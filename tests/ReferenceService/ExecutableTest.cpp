// The vostrand-identity binary: start, ping, clean stop, a restart that keeps the session, the start-up failures
// a user can meet (a taken port, an unreadable store), standing in for a held port, and what its key protects
// against (a relay to it on another port, a program that takes its port after it was killed).
#include "Platform/Clock.h"
#include "Platform/LocalServiceKey.h"
#include "Platform/NetworkHttpTransport.h"
#include "Platform/TransportError.h"
#include "RawHttp.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "support/ReferenceBrowser.h"
#include "support/RelayingImpostor.h"
#include "support/TaskWait.h"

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

// Runs the real binary against a temporary home. Data and key folders lie inside it, so nothing
// passes from one test to the next, while two services started within one test share the store,
// which the restart test needs. Tests start a service with start(), run short commands with
// runToEnd() and end the service with stop().
class ExecutableTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no service is started without a
    // folder of its own.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // Besides building the variables this creates the runtime folder, which is why one test calls
    // it for that effect alone.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        // Its own runtime folder: the key of this test's service, never another's.
        QDir().mkpath(home.path() + "/run");
        // mkpath() leaves the mode to the umask, whereas a runtime folder has to be open to its
        // owner only, so the mode is set to 0700 afterwards.
        QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
        return env;
    }

    // Starts the service on a free port; returns the port, or 0 when it did not come up.
    quint16 start(QProcess& process, const QStringList& extra = {})
    {
        process.setProcessEnvironment(environment());
        // Port 0 lets the system choose, which keeps tests that run side by side from colliding.
        // The number is then learned from the line the service prints.
        process.start(VOSTRAND_IDENTITY_BINARY, QStringList{"--port", "0"} + extra);
        static const QRegularExpression listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
        QByteArray output;
        // The five seconds apply to each wait for output and not to the whole start. The wait also
        // fails when the process ends, so a service that gives up early returns 0 here.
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
        // A blocking wait would starve the QTcpServer objects some tests run on this same thread,
        // and the program would wait for an answer that never comes. The nested loop lets them
        // accept and reply until the process has finished.
        QProcess process;
        process.setProcessEnvironment(environment());
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // Keeps a hanging program from hanging the test: after ten seconds the loop ends, and a
        // process still running is reported as -1.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        process.start(VOSTRAND_IDENTITY_BINARY, arguments);
        loop.exec();
        if (errors)
            *errors = process.readAllStandardError();
        return process.state() == QProcess::NotRunning ? process.exitCode() : -1;
    }

    // An end by the signal itself counts as a crash and gives -1, so a service that does not
    // handle SIGTERM cannot pass for one that exited by its own choice.
    static int stop(QProcess& process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        process.waitForFinished(5000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // A proof of the running service's key for one request as its header line, from this test's runtime folder.
    QByteArray keyHeader(quint16 port, const QByteArray& method, const QByteArray& path) const
    {
        namespace LocalServiceKey = platform::LocalServiceKey;
        // The key is read anew for each call, since a restarted service has another one. The proof
        // covers host and port, method, path, the current second and a random value made for this
        // request. Without a readable key the result is empty, and the request goes out with no
        // proof line.
        const auto key = LocalServiceKey::read(keyFile(port));
        const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(
                               platform::Clock::system().now().time_since_epoch())
                               .count();
        return key.ok() ? "Vostrand-Local-Proof: "
                + LocalServiceKey::requestProof(key.key, "127.0.0.1:" + QByteArray::number(port), method, path, now,
                                                LocalServiceKey::generate().toHex())
                + "\r\n"
                        : QByteArray();
    }
    // Has to agree with the XDG_RUNTIME_DIR set in environment(), under which the service makes
    // this folder.
    std::string keyFolder() const { return home.path().toStdString() + "/run/vostrand-identity"; }
    std::string keyFile(quint16 port) const { return platform::LocalServiceKey::keyFileIn(keyFolder(), port); }
    // The app's transport over this test's key folder.
    std::shared_ptr<platform::HttpTransport> transport() const
    {
        // Proofs are remembered for the whole process and not per transport. Ports can come round
        // again, so what an earlier test proved is dropped first.
        tolvane::LocalServiceTransport::forgetProofs();
        return std::make_shared<tolvane::LocalServiceTransport>(std::make_shared<platform::NetworkHttpTransport>(),
                                                                keyFolder());
    }
    static platform::HttpRequest discovery(quint16 port)
    {
        platform::HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/.well-known/openid-configuration").arg(port));
        request.timeout = std::chrono::milliseconds(3000);
        return request;
    }

    // Deleted with the fixture, after the locals of the test body. A QProcess still running there
    // is killed by its destructor, so no service is left using the folder.
    QTemporaryDir home;
};

// The exit codes of --ping used throughout: 0 for a service that proved itself, 1 when nothing
// listens, 2 when something is there but does not prove to be this user's service.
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
    // Answers as soon as a connection comes, without reading the request. The reply is valid HTTP
    // with status 200, so only its content can tell --ping that this is another program.
    QObject::connect(&other, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = other.nextPendingConnection();
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
        socket->disconnectFromHost();
    });
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(other.serverPort())}), 2);
    QByteArray errors;
    // The other server is still listening, so the service cannot bind the port; that has an exit
    // code of its own, 3, apart from the 1 of other start-up failures.
    EXPECT_EQ(runToEnd({"--port", QString::number(other.serverPort())}, &errors), 3);
    EXPECT_TRUE(errors.contains("another program may hold the port")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("build")) << "nobody is asked to rebuild: " << errors.toStdString();
}

TEST_F(ExecutableTest, WritesAFreshPrivateKeyAndTakesItAwayOnStop)
{
    QProcess service;
    const quint16 port = start(service);
    ASSERT_NE(port, 0);
    const auto first = platform::LocalServiceKey::read(keyFile(port));
    ASSERT_TRUE(first.ok()) << first.problem.toStdString();
    // The word struct is required, because a function of the same name hides the type.
    struct stat info {};
    ASSERT_EQ(::stat(keyFile(port).c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions, which must be
    // read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(stop(service), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keyFile(port))));

    QProcess again;
    const quint16 secondPort = start(again);
    ASSERT_NE(secondPort, 0);
    const auto second = platform::LocalServiceKey::read(keyFile(secondPort));
    ASSERT_TRUE(second.ok());
    // Compares the keys and not the files: the second service may get another port, and the file's
    // name depends on the port.
    EXPECT_NE(second.key, first.key);
    EXPECT_EQ(stop(again), 0);
}

TEST_F(ExecutableTest, RefusesToStartWhenTheKeyFolderIsOpenToOthers)
{
    environment(); // makes the runtime folder
    ASSERT_TRUE(QDir().mkpath(home.path() + "/run/vostrand-identity"));
    // Mode 0750: the group may list and enter the folder but not write to it, and that is already
    // enough for a refusal.
    ASSERT_TRUE(QFile::setPermissions(home.path() + "/run/vostrand-identity",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    QByteArray errors;
    EXPECT_EQ(runToEnd({"--port", "0"}, &errors), 1);
    EXPECT_TRUE(errors.contains("key folder")) << errors.toStdString();
    // The refusal has to come before a key is written, or it would lie in the open folder.
    EXPECT_TRUE(QDir(QString::fromStdString(keyFolder())).entryList(QDir::Files).isEmpty());
}

// Another local user's program that answers /healthz exactly as the service did before it had a key, with a made-up
// proof: --ping must not take it for this user's service. Neither may a service whose key this user cannot read.
TEST_F(ExecutableTest, PingRefusesAnImpostorAndAServiceThatCannotProveItself)
{
    QTcpServer impostor;
    ASSERT_TRUE(impostor.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&impostor, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = impostor.nextPendingConnection();
        // Replies once the request arrives. The socket is also the context object, so the handler
        // goes when the socket does.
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

    int lock = -1;
    // Replaces the file while the service runs on with the key it started with, so file and
    // service no longer agree. The descriptor handed back through lock belongs to this test, which
    // closes it below.
    ASSERT_EQ(platform::LocalServiceKey::write(keyFile(port), platform::LocalServiceKey::generate(), &lock),
              std::nullopt);
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(port)}), 2) << "a stale key proves nothing";
    ::close(lock);
    QFile::remove(QString::fromStdString(keyFile(port)));
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(port)}), 2) << "no key proves nothing";
    // The service must still stop with 0 although its key file is already gone.
    EXPECT_EQ(stop(service), 0);
}

// Another user's program on one port relays every byte to this user's service on another. The service's proof
// names the port it bound, so neither --ping nor the app's transport takes the relay for it, even were the relay's
// port to have a key file with the very same key; nothing but the challenge reaches the relay.
TEST_F(ExecutableTest, ARelayingImpostorIsRefusedAndHearsNoKey)
{
    QProcess service;
    const quint16 port = start(service);
    ASSERT_NE(port, 0);
    testsupport::RelayingImpostor relay(port);
    const QString relayPort = QString::number(relay.port());
    const auto key = platform::LocalServiceKey::read(keyFile(port));
    ASSERT_TRUE(key.ok());
    int lock = -1;
    // With the right key in place for the relay's port, a missing or different key cannot explain
    // the refusal; what remains is the port named in the proof.
    ASSERT_EQ(platform::LocalServiceKey::write(keyFile(relay.port()), key.key, &lock), std::nullopt);

    EXPECT_EQ(runToEnd({"--ping", "--port", relayPort}), 2);
    platform::HttpRequest refresh = discovery(relay.port());
    refresh.method = "POST";
    refresh.url.setPath(QStringLiteral("/api/app-sessions/refresh"));
    // The header and the body each carry a recognisable token, so a leak of either would show in
    // what the relay heard.
    refresh.setHeader("Authorization", "Bearer tas_secret");
    refresh.body = R"({"refresh_token":"tar_secret"})";
    try {
        testsupport::waitFor(transport()->send(refresh));
        ADD_FAILURE() << "the relay was trusted";
    } catch (const platform::TransportError& error) {
        EXPECT_TRUE(error.is(platform::TransportError::unprovenService));
    }
    ::close(lock);
    // Shows that the relay was really reached. Without this, the checks below would also pass for
    // a relay that nobody had contacted.
    EXPECT_TRUE(relay.heard().contains("GET /healthz?nonce=")) << relay.heard().toStdString();
    // The key is looked for in hex, and the last entry is the beginning of the proof header's
    // name, so a request proof sent to the relay would be found too.
    for (const QByteArray& secret : {key.key.toHex(), QByteArray("tas_secret"), QByteArray("tar_secret"),
                                    QByteArray("Vostrand-Local")})
        EXPECT_FALSE(relay.heard().contains(secret)) << secret.toStdString();
    // Rules out that the refusals above came from a service that had stopped proving itself to
    // anyone.
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(port)}), 0) << "the service itself still proves itself";
    EXPECT_EQ(stop(service), 0);
}

// The app proved the service, then the service was killed without a chance to take its key away, and another program
// took its port: the remembered proof is not trusted, and nothing is sent there.
TEST_F(ExecutableTest, AProofRememberedBeforeASigkillIsNotTrustedAfterIt)
{
    QProcess service;
    const quint16 port = start(service);
    ASSERT_NE(port, 0);
    // Kept for both requests: a second call to transport() would forget the proofs, and the
    // remembered one would go untested.
    const auto transport = this->transport();
    EXPECT_EQ(testsupport::waitFor(transport->send(discovery(port))).status, 200);

    ::kill(static_cast<pid_t>(service.processId()), SIGKILL);
    // The process has to be gone before its port can be taken by the successor below.
    ASSERT_TRUE(service.waitForFinished(5000));
    // The leftover key is what makes the case hard: a lookup of the file still succeeds although
    // its owner is dead.
    ASSERT_TRUE(QFile::exists(QString::fromStdString(keyFile(port)))) << "the key file stays after SIGKILL";
    QTcpServer successor;
    ASSERT_TRUE(successor.listen(QHostAddress::LocalHost, port));
    int connections = 0;
    QObject::connect(&successor, &QTcpServer::newConnection, [&] {
        ++connections;
        successor.nextPendingConnection()->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    });
    try {
        testsupport::waitFor(transport->send(discovery(port)));
        ADD_FAILURE() << "the successor on the port was trusted";
    } catch (const platform::TransportError& error) {
        EXPECT_TRUE(error.is(platform::TransportError::unprovenService));
    }
    // Checked before --ping runs, which may itself connect. Zero means that the app's request was
    // refused without even opening a connection.
    EXPECT_EQ(connections, 0);
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(port)}), 2);
}

// Another program holds the configured port: the service runs on a free port, says so beside its key, and answers as
// the issuer of the held port, which the app's requests keep naming; it takes the route away when it stops.
TEST_F(ExecutableTest, AStandInForAHeldPortIsFoundThroughItsRoute)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    int heldConnections = 0;
    QObject::connect(&holder, &QTcpServer::newConnection, [&] { ++heldConnections; });
    const quint16 held = holder.serverPort();
    QProcess service;
    // Port 0 from start() still applies, so the service listens on a free port and only takes the
    // held one as the port it stands in for.
    const quint16 port = start(service, {"--stand-in-for", QString::number(held)});
    ASSERT_NE(port, 0);
    ASSERT_NE(port, held);
    const std::string route = platform::LocalServiceKey::routeFileIn(keyFolder(), held);
    EXPECT_EQ(platform::LocalServiceKey::readRoute(route), port);

    // The request names the held port; the transport has to find the route file and go to the
    // service's own port instead.
    const platform::HttpReply reply = testsupport::waitFor(transport()->send(discovery(held)));
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    const QJsonObject document = QJsonDocument::fromJson(reply.body).object();
    // The two addresses differ on purpose. With 5000 held and the service on 6000, the issuer
    // names 5000, which the app expects, and the authorize page names 6000, where a browser
    // without the route can reach it.
    EXPECT_EQ(document.value("issuer").toString(), QStringLiteral("http://127.0.0.1:%1").arg(held));
    EXPECT_EQ(document.value("authorization_endpoint").toString(),
              QStringLiteral("http://127.0.0.1:%1/authorize").arg(port))
        << "the browser goes where the service is";
    // No connection to the holder means that the reply above came by way of the route.
    EXPECT_EQ(heldConnections, 0);
    EXPECT_EQ(runToEnd({"--ping", "--port", QString::number(held)}), 0);

    EXPECT_EQ(stop(service), 0);
    EXPECT_FALSE(platform::LocalServiceKey::readRoute(route));
}

TEST_F(ExecutableTest, AnUnreadableStoreStopsStartUpWithAMessage)
{
    QDir().mkpath(home.path() + "/data/vostrand-identity");
    // Owner-only, so that the folder's mode is no ground for refusal and the error comes from the
    // file's content.
    QFile::setPermissions(home.path() + "/data/vostrand-identity",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile garbage(home.path() + "/data/vostrand-identity/identity.sqlite");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The file can be opened and read, but it lacks the header SQLite looks for, which gives the
    // message checked below.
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
    // The code_challenge is the S256 hash of the code_verifier sent in the exchange further down;
    // changing one means changing the other.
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

    // Takes the port as an argument because it changes with the restart, and keyHeader() then
    // picks up the key belonging to that port. The socket is used with blocking waits, which works
    // here since the service is a separate process.
    const auto post = [this](quint16 toPort, const QByteArray& path, const QByteArray& headers, const QJsonObject& body) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, toPort);
        socket.waitForConnected(2000);
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(toPort)
                     + "\r\nContent-Type: application/json\r\n" + keyHeader(toPort, "POST", path) + headers
                     + "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json);
        return readReply(socket);
    };
    // Trades the code from the browser's redirect for a session. The code is taken fully decoded,
    // as JSON needs the plain value and not its form in a URL.
    const RawReply session = post(port, "/api/app-sessions/exchange", {},
                                  {{"app_slug", "vostrand"},
                                   {"code", QUrlQuery(approved.location).queryItemValue("code", QUrl::FullyDecoded)},
                                   {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"}});
    ASSERT_EQ(session.status, 200) << session.body.toStdString();
    const QByteArray tas = QJsonDocument::fromJson(session.body).object().value("tas").toString().toLatin1();

    // Stopped before the next start, so that the second process opens a store the first has
    // finished with.
    EXPECT_EQ(stop(service), 0);
    QProcess again;
    port = start(again);
    ASSERT_NE(port, 0);
    // The new process has never issued this token, so 200 shows that the session was read back
    // from the store in the shared data folder.
    EXPECT_EQ(post(port, "/api/app-data-token", "Authorization: Bearer " + tas + "\r\n", {{"app_slug", "vostrand"}}).status,
              200);
    EXPECT_EQ(stop(again), 0);
}

} // namespace
