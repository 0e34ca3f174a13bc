// The app's starter of its own reference service, against a stand-in service executable (and the real one where the
// port's life matters): started and stopped, reused, started again when it ends or when a sign-in finds none, run on
// another port while another program holds the configured one, a service that never answers or cannot listen, one
// that hangs, and what the log says of each end.
#include "Platform/LocalServiceKey.h"
#include "Platform/LocalServiceProbe.h"
#include "Platform/NetworkHttpTransport.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "Vostrand/account/LocalServicePreparation.h"
#include "Vostrand/shell/ReferenceServiceStarter.h"
#include "support/FakeClock.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProcessState.h"
#include "support/ScopedEnvironment.h"
#include "support/TaskWait.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

using vostrand::LocalServicePreparation;
using vostrand::ReferenceServiceStarter;
using Outcome = ReferenceServiceStarter::Outcome;

namespace {

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

class ReferenceServiceStarterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = freePort();
        ASSERT_NE(port, 0);
        qputenv("FAKE_KEY_FOLDER", QByteArray::fromStdString(keyFolder()));
        qputenv("FAKE_STARTS", QByteArray::fromStdString(tree.path("starts")));
        qputenv("FAKE_IDENTITY_MODE", "serve");
    }
    void TearDown() override
    {
        if (own.state() != QProcess::NotRunning) {
            own.terminate();
            own.waitForFinished(5000);
        }
    }

    std::string keyFolder() const { return tree.path("run") + "/vostrand-identity"; }

    platform::LocalServiceAnswer probe(quint16 at = 0) const
    {
        return platform::probeLocalService(QStringLiteral("127.0.0.1"), at ? at : port, keyFolder(), limits);
    }

    std::unique_ptr<ReferenceServiceStarter> makeStarter()
    {
        ReferenceServiceStarter::Dependencies dependencies;
        dependencies.identityURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        dependencies.executable = executable;
        dependencies.logFile = QString::fromStdString(tree.path("service.log"));
        dependencies.probe = [folder = keyFolder(), limits = limits](quint16 toPort) {
            return platform::probeLocalService(QStringLiteral("127.0.0.1"), toPort, folder, limits);
        };
        dependencies.standInPort = [folder = keyFolder()](quint16 configured) {
            return platform::LocalServiceKey::readRoute(platform::LocalServiceKey::routeFileIn(folder, configured));
        };
        dependencies.serviceEnded = [this] { ++endings; };
        dependencies.clock = &clock;
        dependencies.pollInterval = std::chrono::milliseconds(20);
        // A minute, as long as the tests wait: on a busy machine the service took over ten seconds to listen.
        dependencies.maxPolls = 3000;
        // As many as the app allows: a service that has just started listens a moment before it can prove itself,
        // and on a busy machine a probe or two may time out in that moment.
        dependencies.maxUnprovenPolls = 10;
        dependencies.preparation = &preparation;
        dependencies.log = [this](const QString& level, const QString& message) {
            logged.append(level + QLatin1Char(' ') + message);
        };
        auto starter = std::make_unique<ReferenceServiceStarter>(std::move(dependencies));
        QObject::connect(starter.get(), &ReferenceServiceStarter::outcomeChanged, starter.get(),
                         [this, s = starter.get()] { seen.append(s->outcome()); });
        QObject::connect(&preparation, &LocalServicePreparation::changed, &preparation,
                         [this] { preparingSeen = preparingSeen || preparation.isPreparing(); });
        return starter;
    }

    static bool settled(const ReferenceServiceStarter& starter)
    {
        return starter.outcome() != Outcome::checking && starter.outcome() != Outcome::starting;
    }

    QStringList starts() const
    {
        return QString::fromStdString(testsupport::readFile(tree.path("starts"))).split('\n', Qt::SkipEmptyParts);
    }

    // The lines of the log that contain `text`.
    QStringList loggedWith(const QString& text) const { return logged.filter(text); }

    testsupport::TempTree tree;
    QString executable = QStringLiteral(FAKE_IDENTITY_SERVICE);
    quint16 port = 0;
    platform::LocalServiceProbeLimits limits {std::chrono::milliseconds(500), std::chrono::milliseconds(500)};
    LocalServicePreparation preparation;
    bool preparingSeen = false;
    QList<Outcome> seen;
    QStringList logged;
    int endings = 0;
    testsupport::FakeClock clock;
    QProcess own; // a service this test started itself
};

TEST_F(ReferenceServiceStarterTest, StartsTheServiceWhenNothingListensAndStopsItAgain)
{
    auto starter = makeStarter();
    starter->start();
    EXPECT_TRUE(preparation.isPreparing()) << "the sheet is busy while the service starts";
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
    EXPECT_EQ(starter->outcome(), Outcome::started);
    EXPECT_EQ(seen, (QList<Outcome> {Outcome::checking, Outcome::starting, Outcome::started}));
    EXPECT_FALSE(preparation.isPreparing());
    EXPECT_TRUE(preparation.problem().isEmpty());
    EXPECT_EQ(starts(), QStringList {QStringLiteral("--port %1").arg(port)});
    EXPECT_EQ(probe(), platform::LocalServiceAnswer::proven);

    const qint64 pid = starter->processId();
    ASSERT_GT(pid, 0);
    starter->stop(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(starter->processId(), 0);
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the service it started is gone";
    EXPECT_EQ(probe(), platform::LocalServiceAnswer::nothingListens);
}

TEST_F(ReferenceServiceStarterTest, UsesAServiceOfThisUserThatRunsAlready)
{
    own.start(QStringLiteral(FAKE_IDENTITY_SERVICE), {QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return probe() == platform::LocalServiceAnswer::proven; }, 60000));
    auto starter = makeStarter();
    starter->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
    EXPECT_EQ(starter->outcome(), Outcome::reused);
    EXPECT_EQ(starts().size(), 1) << "no second service";
    starter->stop(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    starter.reset();
    EXPECT_EQ(own.state(), QProcess::Running) << "a service this start did not start stays";
    EXPECT_EQ(probe(), platform::LocalServiceAnswer::proven);
}

// Another program on the configured port: the service runs on a port of the kernel's choosing for this run, the
// sheet has nothing to complain of, and the app's requests for the configured port reach it there.
TEST_F(ReferenceServiceStarterTest, APortHeldByAnotherProgramGivesAServiceOnAnotherPortThatTheAppUses)
{
    testsupport::LoopbackHttpServer other;
    for (int i = 0; i < 8; ++i)
        other.enqueueResponse(200, R"({"ok":true,"service":"vostrand-identity"})");
    port = static_cast<quint16>(other.url().port());
    auto starter = makeStarter();
    starter->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
    EXPECT_EQ(starter->outcome(), Outcome::started);
    EXPECT_EQ(starts(), QStringList {QStringLiteral("--port 0 --stand-in-for %1").arg(port)});
    EXPECT_NE(starter->servicePort(), port);
    EXPECT_EQ(probe(starter->servicePort()), platform::LocalServiceAnswer::proven);
    EXPECT_TRUE(preparingSeen);
    EXPECT_FALSE(preparation.isPreparing());
    EXPECT_TRUE(preparation.problem().isEmpty()) << preparation.problem().toStdString();
    for (const QString& line : logged)
        EXPECT_FALSE(line.contains(QLatin1String("VOSTRAND_IDENTITY_PORT")) || line.contains(QLatin1String("build")))
            << line.toStdString();

    const qsizetype heardBefore = other.requests().size();
    tolvane::LocalServiceTransport transport(std::make_shared<platform::NetworkHttpTransport>(), keyFolder());
    platform::HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/healthz").arg(port));
    request.timeout = std::chrono::milliseconds(3000);
    const platform::HttpReply reply = testsupport::waitFor(transport.send(request));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.contains("vostrand-identity"));
    EXPECT_EQ(other.requests().size(), heardBefore) << "the program on the held port heard nothing of it";
}

// A service this app started that ends is started again (a few times a minute, then the sheet says so), and its
// remembered proofs go with it; a sign-in that begins asks again and starts one when none answers.
TEST_F(ReferenceServiceStarterTest, RestartsAServiceThatEndedAndStartsOneWhenASignInFindsNone)
{
    auto starter = makeStarter();
    starter->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
    ASSERT_EQ(starter->outcome(), Outcome::started);
    // A sign-in's check finds it running: still the one this starter started, and looked after as such.
    preparation.requestReady();
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
    ASSERT_EQ(starter->outcome(), Outcome::reused);
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        const qint64 pid = starter->processId();
        ASSERT_GT(pid, 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return starter->outcome() == Outcome::started && starter->processId() != pid; }, 60000));
        EXPECT_EQ(endings, restart);
        EXPECT_EQ(probe(), platform::LocalServiceAnswer::proven);
    }
    EXPECT_EQ(starts().size(), 4);

    // A fourth end within the minute: the sheet says so instead of trying on and on.
    ::kill(static_cast<pid_t>(starter->processId()), SIGKILL);
    ASSERT_TRUE(testsupport::waitUntil([&] { return starter->outcome() == Outcome::failed; }, 60000));
    EXPECT_FALSE(preparation.problem().isEmpty());
    EXPECT_EQ(starts().size(), 4);

    // The next sign-in asks again: nothing answers, so the service is started.
    preparation.requestReady();
    EXPECT_TRUE(preparation.isPreparing());
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
    EXPECT_EQ(starter->outcome(), Outcome::started);
    EXPECT_TRUE(preparation.problem().isEmpty());
    EXPECT_EQ(starts().size(), 5);

    // One it did not start (found running) that goes away is started by the next sign-in too.
    starter->stop(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    own.start(QStringLiteral(FAKE_IDENTITY_SERVICE), {QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return probe() == platform::LocalServiceAnswer::proven; }, 60000));
    preparation.requestReady();
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
    EXPECT_EQ(starter->outcome(), Outcome::reused);
    own.kill();
    own.waitForFinished(5000);
    preparation.requestReady();
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
    EXPECT_EQ(starter->outcome(), Outcome::started) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(starts().size(), 7);
}

// A started service that listens and never answers, and one that cannot listen: bounded, reported, and stopped.
TEST_F(ReferenceServiceStarterTest, AServiceThatNeverAnswersOrCannotListenIsStoppedAndReported)
{
    const struct {
        const char* mode;
        Outcome outcome;
        const char* says;
    } cases[] {
        {"silent", Outcome::failed, "did not answer as it should"},
        {"taken", Outcome::failed, "stopped at start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        qputenv("FAKE_IDENTITY_MODE", c.mode);
        port = freePort();
        auto starter = makeStarter();
        starter->start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
        EXPECT_EQ(starter->outcome(), c.outcome);
        EXPECT_TRUE(preparation.problem().contains(QLatin1String(c.says))) << preparation.problem().toStdString();
        EXPECT_FALSE(preparation.isPreparing());
        EXPECT_EQ(starter->processId(), 0) << "nothing of it keeps running";
        EXPECT_EQ(probe(), platform::LocalServiceAnswer::nothingListens);
    }
}

// The log names what ended the service: its own stop when asked, or a kill when it had not stopped by the deadline
// (one held with SIGSTOP, as a stuck service is; or any, when a held keyring took the quit's time).
TEST_F(ReferenceServiceStarterTest, TheLogSaysWhetherTheServiceStoppedOrWasKilled)
{
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        bool held;
        std::chrono::seconds wait;
        bool endedByItself;
        QString line;
    } cases[] {
        {"stops when asked", false, 60s, true, QStringLiteral("info Stopped the sign-in service this start had started")},
        {"held, the deadline passed", true, 0s, false,
         QStringLiteral("info Killed the sign-in service this start had started: it had not stopped when asked")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port = freePort();
        logged.clear();
        auto starter = makeStarter();
        starter->start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
        ASSERT_EQ(starter->outcome(), Outcome::started);
        const qint64 pid = starter->processId();
        ASSERT_GT(pid, 0);
        if (c.held)
            ::kill(static_cast<pid_t>(pid), SIGSTOP);

        EXPECT_EQ(starter->stop(std::chrono::steady_clock::now() + c.wait), c.endedByItself);
        // A killed one is reaped within the stop's short wait unless the machine is very busy; then its process
        // object reaps it soon after.
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(static_cast<pid_t>(pid)); }, 30000))
            << "it is gone";
        EXPECT_EQ(loggedWith(QStringLiteral("this start had started")), QStringList {c.line})
            << logged.join(QLatin1Char('\n')).toStdString();
    }
}

// A service it started that hangs (SIGSTOP: it accepts connections and answers nothing) is the app's own, not another
// program on the port: the starter ends it in the background and, once its port is free, starts the next one on the
// configured port again. The same with the real service.
TEST_F(ReferenceServiceStarterTest, AHungServiceItStartedIsEndedAndTheNextRunsOnTheConfiguredPort)
{
    const struct {
        const char* name;
        QString executable;
    } cases[] {
        {"stand-in executable", QStringLiteral(FAKE_IDENTITY_SERVICE)},
        {"vostrand-identity", QStringLiteral(VOSTRAND_IDENTITY_BINARY)},
    };
    tree.dir("run").chmod("run", 0700);
    // The real service keeps its key where the probes look, and its data in the tree.
    const testsupport::ScopedEnvironment environment {{"XDG_RUNTIME_DIR", tree.path("run").c_str()},
                                                      {"XDG_DATA_HOME", tree.path("data").c_str()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        executable = c.executable;
        port = freePort();
        logged.clear();
        auto starter = makeStarter();
        starter->start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
        ASSERT_EQ(starter->outcome(), Outcome::started);
        const qint64 hung = starter->processId();
        ASSERT_GT(hung, 0);
        ::kill(static_cast<pid_t>(hung), SIGSTOP);

        // A sign-in finds no proven service. The event loop keeps running while the hung one waits for its kill.
        preparation.requestReady();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return !loggedWith(QStringLiteral("Ending the sign-in service")).isEmpty()
                    && ::kill(static_cast<pid_t>(hung), 0) == 0;
            },
            60000));
        EXPECT_EQ(starter->outcome(), Outcome::checking);
        EXPECT_TRUE(preparation.isPreparing());

        ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
        EXPECT_EQ(starter->outcome(), Outcome::started);
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(static_cast<pid_t>(hung)); }, 30000))
            << "the hung one is gone";
        EXPECT_NE(starter->processId(), hung);
        EXPECT_EQ(starter->servicePort(), port);
        EXPECT_EQ(probe(), platform::LocalServiceAnswer::proven);
        EXPECT_TRUE(preparation.problem().isEmpty()) << preparation.problem().toStdString();
        EXPECT_EQ(loggedWith(QStringLiteral("Another program")), QStringList())
            << "no other program held the port:\n" << logged.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(loggedWith(QStringLiteral("this start had started: it had not stopped")).size(), 1)
            << logged.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(starter->stop(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    }
}

// The quit's first step: a check under way starts nothing, and a service that ends is not started again.
TEST_F(ReferenceServiceStarterTest, OnceStartsAreRefusedNoServiceIsStartedOrStartedAgain)
{
    {
        SCOPED_TRACE("a check under way");
        auto starter = makeStarter();
        starter->start();
        ASSERT_EQ(starter->outcome(), Outcome::checking);
        starter->refuseStarts();
        ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
        EXPECT_EQ(starter->outcome(), Outcome::idle);
        EXPECT_TRUE(starts().isEmpty());
        EXPECT_EQ(starter->processId(), 0);
        EXPECT_FALSE(preparation.isPreparing());
        EXPECT_EQ(probe(), platform::LocalServiceAnswer::nothingListens);
    }
    {
        SCOPED_TRACE("a service that ends");
        auto starter = makeStarter();
        starter->start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return settled(*starter); }, 60000));
        ASSERT_EQ(starter->outcome(), Outcome::started);
        starter->refuseStarts();
        ::kill(static_cast<pid_t>(starter->processId()), SIGKILL);
        ASSERT_TRUE(testsupport::waitUntil([&] { return endings == 1; }, 60000));
        preparation.requestReady();
        EXPECT_TRUE(settled(*starter));
        EXPECT_EQ(starter->processId(), 0);
        EXPECT_EQ(starts().size(), 1);
        EXPECT_EQ(probe(), platform::LocalServiceAnswer::nothingListens);
    }
}

TEST_F(ReferenceServiceStarterTest, OnlyAnHttpIdentityUrlOn127001NamesAServiceToStart)
{
    EXPECT_EQ(ReferenceServiceStarter::localPort(QUrl("http://127.0.0.1:27390")), 27390);
    EXPECT_EQ(ReferenceServiceStarter::localPort(QUrl("http://[::1]:28110/")), std::nullopt) << "it listens on IPv4";
    EXPECT_EQ(ReferenceServiceStarter::localPort(QUrl("https://127.0.0.1:27390")), std::nullopt);
    EXPECT_EQ(ReferenceServiceStarter::localPort(QUrl("http://127.0.0.1")), std::nullopt);
    EXPECT_EQ(ReferenceServiceStarter::localPort(QUrl("https://id.tolvane.example")), std::nullopt);
    EXPECT_EQ(ReferenceServiceStarter::localPort(QUrl()), std::nullopt);

    ReferenceServiceStarter::Dependencies remote;
    remote.identityURL = QUrl("https://id.tolvane.example");
    remote.probe = [](quint16) -> platform::LocalServiceAnswer { throw std::logic_error("probed a remote service"); };
    remote.preparation = &preparation;
    ReferenceServiceStarter starter(std::move(remote));
    starter.start();
    EXPECT_EQ(starter.outcome(), Outcome::idle);
    EXPECT_FALSE(preparation.isPreparing());
}

} // namespace
