// The client's proof of a service on loopback: the real reference service passes and gets its key; an impostor on
// a loopback port, a stale key file, a silent server get nothing but the challenge.
#include "Platform/LocalServiceKey.h"
#include "Platform/NetworkHttpTransport.h"
#include "Platform/TransportError.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "support/LoopbackHttpServer.h"
#include "support/ReferenceServiceThread.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TaskWait.h"
#include "support/TempTree.h"

#include <QJsonDocument>
#include <QJsonObject>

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

TEST_F(LocalServiceTransportTest, TheRealServiceProvesItselfAndGetsItsKeyOnEveryRequest)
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
    LocalServiceTransport transport(std::make_shared<platform::NetworkHttpTransport>(), service.keyFile());

    platform::HttpRequest report = get(impostor.url(QStringLiteral("/api/app-sessions/refresh")));
    report.method = "POST";
    report.setHeader("Authorization", "Bearer tas_secret");
    report.body = R"({"refresh_token":"tar_secret"})";
    EXPECT_EQ(failureOf(transport, report), TransportError::unprovenService);
    ASSERT_EQ(impostor.requests().size(), 1);
    const QByteArray challenge = impostor.requests().first();
    EXPECT_TRUE(challenge.startsWith("GET /healthz?nonce=")) << challenge.toStdString();
    for (const QByteArray& secret : {QByteArray("tas_secret"), QByteArray("tar_secret"), service.keyHex(),
                                    QByteArray("Vostrand-Local-Key")})
        EXPECT_FALSE(challenge.contains(secret)) << secret.toStdString();
}

TEST_F(LocalServiceTransportTest, NoKeyAStaleKeyOrASilentServerIsAnUnprovenService)
{
    testsupport::ReferenceServiceThread service;
    const QUrl api(QString::fromLatin1(service.origin() + "/.well-known/openid-configuration"));
    LocalServiceTransport missing(std::make_shared<platform::NetworkHttpTransport>(), keys.path("none/key"));
    EXPECT_EQ(failureOf(missing, get(api)), TransportError::unprovenService);

    const std::string stale = keys.path("stale/vostrand-identity/key");
    ASSERT_EQ(LocalServiceKey::write(stale, LocalServiceKey::generate()), std::nullopt);
    LocalServiceTransport staleKey(std::make_shared<platform::NetworkHttpTransport>(), stale);
    EXPECT_EQ(failureOf(staleKey, get(api)), TransportError::unprovenService);

    testsupport::LoopbackHttpServer silent;
    silent.enqueue({testsupport::LoopbackHttpServer::Step::Kind::silent, {}});
    LocalServiceTransport toSilent(std::make_shared<platform::NetworkHttpTransport>(), service.keyFile());
    platform::HttpRequest request = get(silent.url(QStringLiteral("/api/geo")));
    EXPECT_EQ(failureOf(toSilent, request), TransportError::unprovenService);
    EXPECT_EQ(silent.requests().size(), 1) << "only the challenge";
}

TEST_F(LocalServiceTransportTest, ANewKeyIsProvedAgainAndOtherHostsGetNoKey)
{
    testsupport::ReferenceServiceThread service;
    const QUrl api(QString::fromLatin1(service.origin() + "/.well-known/openid-configuration"));
    const auto transport = service.transport();
    EXPECT_EQ(testsupport::waitFor(transport->send(get(api))).status, 200);
    // A replaced key file (another start of the service) must be proved before it is sent.
    ASSERT_EQ(LocalServiceKey::write(service.keyFile(), LocalServiceKey::generate()), std::nullopt);
    EXPECT_EQ(failureOf(*transport, get(api)), TransportError::unprovenService);

    // Not loopback by address: passed through untouched, no challenge, no key. The inner transport is scripted, so
    // the name need not resolve on this host.
    auto inner = std::make_shared<testsupport::ScriptedHttpTransport>();
    inner->enqueue(testsupport::ScriptedHttpTransport::reply(200, "{}"));
    const QUrl byName(QString::fromLatin1("http://localhost:" + QByteArray::number(api.port()) + "/api/geo"));
    LocalServiceTransport passThrough(inner, service.keyFile());
    EXPECT_EQ(testsupport::waitFor(passThrough.send(get(byName))).status, 200);
    ASSERT_EQ(inner->requests().size(), 1);
    EXPECT_EQ(inner->requests().first().url, byName);
    EXPECT_FALSE(inner->requests().first().header("Vostrand-Local-Key").has_value());
}

} // namespace
