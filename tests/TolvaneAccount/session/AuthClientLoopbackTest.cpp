// The identity client over real sockets.
#include "Platform/NetworkHttpTransport.h"
#include "TolvaneAccount/session/AuthClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/SelfSignedTlsServer.h"
#include "support/TaskWait.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

TolvaneConfig loopbackConfig(const QUrl& identity)
{
    TolvaneConfig config;
    config.identityURL = identity;
    config.appSlug = QStringLiteral("vostrand");
    config.clientVersion = QStringLiteral("2.1.6");
    config.libVersion = QStringLiteral("0.9.2");
    config.urlSession = std::make_shared<platform::NetworkHttpTransport>();
    return config;
}

// Runs the task to its end and hands back the TolvaneError it threw, so that tests can compare it.
// Any other exception passes through and fails the test. If nothing is thrown, a failure is
// recorded, and the value returned merely satisfies the signature.
template <class T>
TolvaneError errorOf(QCoro::Task<T> task)
{
    try {
        testsupport::waitFor(std::move(task));
    } catch (const TolvaneError& error) {
        return error;
    }
    ADD_FAILURE() << "no TolvaneError";
    return TolvaneError::notSignedIn();
}

TEST(AuthClientLoopback, RedirectsAreNeverFollowed)
{
    testsupport::LoopbackHttpServer server;
    testsupport::LoopbackHttpServer elsewhere;
    // A 307 keeps the method and body, so a client that followed it would repeat the request at
    // the second server. That server exists only to show that nothing arrives.
    server.enqueueResponse(307, {}, {{"Location", elsewhere.url("/api/app-data-token").toEncoded()}});
    auto client = AuthClient::create(loopbackConfig(server.url()));
    EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::serverError(307));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(AuthClientLoopback, NoAnswerIsNetworkUnavailable)
{
    using Step = testsupport::LoopbackHttpServer::Step;
    struct Case {
        const char* name;
        std::vector<Step> script;
    };
    const Case cases[] = {
        // Qt sends a request once more on a fresh connection when the first closes before any answer.
        {"dropped connection", {{Step::Kind::drop, {}}, {Step::Kind::drop, {}}}},
        {"silent server", {{Step::Kind::silent, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LoopbackHttpServer server;
        for (const Step& step : c.script)
            server.enqueue(step);
        auto client = AuthClient::create(loopbackConfig(server.url()));
        // Short, because the silent server never answers and the row ends only when this limit
        // runs out.
        client->setRequestTimeout(std::chrono::milliseconds(150));
        EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::networkUnavailable());
        // At least one and not exactly one, since the dropped request may be sent twice.
        EXPECT_GE(server.requests().size(), 1);
    }
}

TEST(AuthClientLoopback, SelfSignedCertificateIsRefused)
{
    testsupport::SelfSignedTlsServer server;
    TolvaneConfig config = loopbackConfig(server.url());
    QStringList errorCodes;
    // Must be set before the client is created from config. The lambda refers to errorCodes, which
    // is declared earlier than the client and therefore outlives it.
    config.logger = [&](TolvaneLogLevel, const QString&, const QMap<QString, QString>& fields) {
        errorCodes.append(fields.value(QStringLiteral("error_domain")) + ' ' + fields.value(QStringLiteral("error_code")));
    };
    auto client = AuthClient::create(config);
    EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::networkUnavailable());
    // Comparing the whole list also requires that the failure is logged exactly once.
    EXPECT_EQ(errorCodes, QStringList {"QNetworkReply 6"}); // SslHandshakeFailedError
    EXPECT_GE(server.connectionCount(), 1); // the handshake was tried and refused by the client
    EXPECT_EQ(server.requestCount(), 0);    // so the token never left
}

} // namespace
