// The client's proof of a service on loopback: the real reference service passes and gets requests that prove the
// key; an impostor on a loopback port, a relay to a service on another port, a stale key file, a silent server get
// nothing but the challenge.
#include "Platform/LocalServiceKey.h"
#include "Platform/NetworkHttpTransport.h"
#include "Platform/TransportError.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "support/LoopbackHttpServer.h"
#include "support/RelayingImpostor.h"
#include "support/ReferenceServiceThread.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TaskWait.h"
#include "support/TempTree.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

using platform::TransportError;
using tolvane::LocalServiceTransport;

namespace {

namespace LocalServiceKey = platform::LocalServiceKey;

platform::HttpRequest get(const QUrl& url)
{
    platform::HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(2000);
    return request;
}

// The code of the transport error a request ended with; 0 for an answer.
int failureOf(platform::HttpTransport& transport, platform::HttpRequest request)
{
    try {
        testsupport::waitFor(transport.send(std::move(request)));
        return 0;
    } catch (const TransportError& error) {
        return error.domain() == TransportError::transportDomain ? error.code() : -error.code();
    }
}

class LocalServiceTransportTest : public ::testing::Test {
protected:
    void SetUp() override { LocalServiceTransport::forgetProofs(); }

    // An impostor that answers the challenge as the service would, but cannot know the key.
    void enqueueImpostorHealth(testsupport::LoopbackHttpServer& impostor)
    {
        const QByteArray body = QJsonDocument(QJsonObject {{"ok", true},
                                                           {"service", "vostrand-identity"},
                                                           {"proof", QString::fromLatin1(
                                                                         LocalServiceKey::generate().toHex())}})
                                    .toJson(QJsonDocument::Compact);
        impostor.enqueueResponse(200, body, {{"Content-Type", "application/json"}});
    }

    testsupport::TempTree keys;
};

TEST_F(LocalServiceTransportTest, TheRealServiceProvesItselfAndGetsAProofOfTheKeyOnEveryRequest)
{
    testsupport::ReferenceServiceThread service;
    const auto transport = service.transport();
    const QUrl api(QString::fromLatin1(service.origin() + "/.well-known/openid-configuration"));
    const platform::HttpReply first = testsupport::waitFor(transport->send(get(api)));
    EXPECT_EQ(first.status, 200) << first.body.toStdString();
    const platform::HttpReply second = testsupport::waitFor(transport->send(get(api)));
    EXPECT_EQ(second.status, 200);

    // Without the proving transport the same request is refused.
    platform::NetworkHttpTransport bare;
    EXPECT_EQ(testsupport::waitFor(bare.send(get(api))).status, 401);
}

TEST_F(LocalServiceTransportTest, AnImpostorOnLoopbackGetsOnlyTheChallenge)
{
    testsupport::ReferenceServiceThread service; // this user's key file exists; the impostor does not know it
    testsupport::LoopbackHttpServer impostor;
    enqueueImpostorHealth(impostor);
    impostor.enqueueResponse(200, "{}");
    LocalServiceTransport transport(std::make_shared<platform::NetworkHttpTransport>(), service.keyFolder());

    platform::HttpRequest report = get(impostor.url(QStringLiteral("/api/app-sessions/refresh")));
    report.method = "POST";
    report.setHeader("Authorization", "Bearer tas_secret");
    report.body = R"({"refresh_token":"tar_secret"})";
    EXPECT_EQ(failureOf(transport, report), TransportError::unprovenService);
    EXPECT_TRUE(impostor.requests().isEmpty()) << "no key of this user for that port: not even a challenge";

    // With a key of this user for the port (a service of this user that ran there), only the challenge goes.
    int lock = -1;
    ASSERT_EQ(LocalServiceKey::write(LocalServiceKey::keyFileIn(service.keyFolder(), impostor.url().port()),
                                     QByteArray::fromHex(service.keyHex()), &lock),
              std::nullopt);
    EXPECT_EQ(failureOf(transport, report), TransportError::unprovenService);
    ::close(lock);
    ASSERT_EQ(impostor.requests().size(), 1);
    const QByteArray challenge = impostor.requests().first();
    EXPECT_TRUE(challenge.startsWith("GET /healthz?nonce=")) << challenge.toStdString();
    for (const QByteArray& secret : {QByteArray("tas_secret"), QByteArray("tar_secret"), service.keyHex(),
                                    QByteArray("Vostrand-Local")})
        EXPECT_FALSE(challenge.contains(secret)) << secret.toStdString();
}

// A relay on one port to this user's service on another: the service's proof names its own port, so the client that
// dialled the relay refuses it, even were the relay's port to have a key file holding the same key.
TEST_F(LocalServiceTransportTest, ARelayToAServiceOnAnotherPortGetsNothing)
{
    testsupport::ReferenceServiceThread service;
    testsupport::RelayingImpostor relay(service.port());
    LocalServiceTransport transport(std::make_shared<platform::NetworkHttpTransport>(), service.keyFolder());
    platform::HttpRequest refresh = get(relay.url(QStringLiteral("/api/app-sessions/refresh")));
    refresh.method = "POST";
    refresh.setHeader("Authorization", "Bearer tas_secret");
    refresh.body = R"({"refresh_token":"tar_secret"})";
    EXPECT_EQ(failureOf(transport, refresh), TransportError::unprovenService);
    EXPECT_TRUE(relay.heard().isEmpty()) << "no key file for the relay's port: nothing is sent";

    int lock = -1;
    ASSERT_EQ(LocalServiceKey::write(LocalServiceKey::keyFileIn(service.keyFolder(), relay.port()),
                                     QByteArray::fromHex(service.keyHex()), &lock),
              std::nullopt);
    EXPECT_EQ(failureOf(transport, refresh), TransportError::unprovenService);
    ::close(lock);
    EXPECT_TRUE(relay.heard().startsWith("GET /healthz?nonce=")) << relay.heard().toStdString();
    for (const QByteArray& secret : {QByteArray("tas_secret"), QByteArray("tar_secret"), service.keyHex(),
                                    QByteArray("Vostrand-Local")})
        EXPECT_FALSE(relay.heard().contains(secret)) << secret.toStdString();
}

// Each service has its key file: a second one of this user on another port leaves the first one's clients working.
TEST_F(LocalServiceTransportTest, ASecondServiceOnAnotherPortLeavesTheFirstOnesClientsAlone)
{
    testsupport::ReferenceServiceThread first;
    const auto transport = first.transport();
    const QUrl api(QString::fromLatin1(first.origin() + "/.well-known/openid-configuration"));
    EXPECT_EQ(testsupport::waitFor(transport->send(get(api))).status, 200);

    int lock = -1;
    const std::string secondKeyFile = LocalServiceKey::keyFileIn(first.keyFolder(), static_cast<quint16>(first.port() + 1));
    ASSERT_EQ(LocalServiceKey::write(secondKeyFile, LocalServiceKey::generate(), &lock), std::nullopt);
    LocalServiceTransport::forgetProofs();
    EXPECT_EQ(testsupport::waitFor(transport->send(get(api))).status, 200);
    EXPECT_TRUE(LocalServiceKey::read(first.keyFile()).ok());
    ::close(lock);
}

// A service that stands in for a port another program holds: requests to that port go where its route says.
TEST_F(LocalServiceTransportTest, RequestsToAHeldPortFollowTheStandInsRoute)
{
    testsupport::ReferenceServiceThread service;
    testsupport::LoopbackHttpServer holder;
    const quint16 held = static_cast<quint16>(holder.url().port());
    ASSERT_EQ(LocalServiceKey::writeRoute(LocalServiceKey::routeFileIn(service.keyFolder(), held), service.port()),
              std::nullopt);
    auto inner = std::make_shared<platform::NetworkHttpTransport>();
    LocalServiceTransport transport(inner, service.keyFolder());
    const platform::HttpReply reply = testsupport::waitFor(transport.send(get(holder.url(QStringLiteral("/api/geo")))));
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_TRUE(holder.requests().isEmpty()) << "the program on the held port heard nothing";
}

TEST_F(LocalServiceTransportTest, NoKeyAStaleKeyOrASilentServerIsAnUnprovenService)
{
    testsupport::ReferenceServiceThread service;
    const QUrl api(QString::fromLatin1(service.origin() + "/.well-known/openid-configuration"));
    LocalServiceTransport missing(std::make_shared<platform::NetworkHttpTransport>(), keys.path("none"));
    EXPECT_EQ(failureOf(missing, get(api)), TransportError::unprovenService);

    const std::string stale = keys.path("stale/vostrand-identity");
    int lock = -1;
    ASSERT_EQ(LocalServiceKey::write(LocalServiceKey::keyFileIn(stale, service.port()), LocalServiceKey::generate(),
                                     &lock),
              std::nullopt);
    LocalServiceTransport staleKey(std::make_shared<platform::NetworkHttpTransport>(), stale);
    EXPECT_EQ(failureOf(staleKey, get(api)), TransportError::unprovenService);
    ::close(lock);

    testsupport::LoopbackHttpServer silent;
    silent.enqueue({testsupport::LoopbackHttpServer::Step::Kind::silent, {}});
    LocalServiceTransport toSilent(std::make_shared<platform::NetworkHttpTransport>(), service.keyFolder());
    ASSERT_EQ(LocalServiceKey::write(LocalServiceKey::keyFileIn(service.keyFolder(), silent.url().port()),
                                     LocalServiceKey::generate(), &lock),
              std::nullopt);
    platform::HttpRequest request = get(silent.url(QStringLiteral("/api/geo")));
    EXPECT_EQ(failureOf(toSilent, request), TransportError::unprovenService);
    EXPECT_EQ(silent.requests().size(), 1) << "only the challenge";
    ::close(lock);
}

TEST_F(LocalServiceTransportTest, ANewKeyIsProvedAgainAndOtherHostsGetNoKey)
{
    testsupport::ReferenceServiceThread service;
    const QUrl api(QString::fromLatin1(service.origin() + "/.well-known/openid-configuration"));
    const auto transport = service.transport();
    EXPECT_EQ(testsupport::waitFor(transport->send(get(api))).status, 200);
    // A replaced key file (another start of the service) must be proved before it is sent.
    int lock = -1;
    ASSERT_EQ(LocalServiceKey::write(service.keyFile(), LocalServiceKey::generate(), &lock), std::nullopt);
    EXPECT_EQ(failureOf(*transport, get(api)), TransportError::unprovenService);
    ::close(lock);

    // Not loopback by address: passed through untouched, no challenge, no key. The inner transport is scripted, so
    // the name need not resolve on this host.
    auto inner = std::make_shared<testsupport::ScriptedHttpTransport>();
    inner->enqueue(testsupport::ScriptedHttpTransport::reply(200, "{}"));
    const QUrl byName(QString::fromLatin1("http://localhost:" + QByteArray::number(api.port()) + "/api/geo"));
    LocalServiceTransport passThrough(inner, service.keyFolder());
    EXPECT_EQ(testsupport::waitFor(passThrough.send(get(byName))).status, 200);
    ASSERT_EQ(inner->requests().size(), 1);
    EXPECT_EQ(inner->requests().first().url, byName);
    EXPECT_FALSE(inner->requests().first().header("Vostrand-Local-Proof").has_value());
}

} // namespace
