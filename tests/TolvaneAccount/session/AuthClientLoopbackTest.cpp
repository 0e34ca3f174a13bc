// The identity client over real sockets.
#include "Platform/NetworkHttpTransport.h"
#include "TolvaneAccount/session/AuthClient.h"
#include "support/LoopbackHttpServer.h"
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
    server.enqueueResponse(307, {}, {{"Location", elsewhere.url("/api/app-data-token").toEncoded()}});
    auto client = AuthClient::create(loopbackConfig(server.url()));
    EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::serverError(307));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

} // namespace
