// A whole sign-in life against vostrand-identity over real sockets, through the library's own clients: the browser
// half, the exchange with PKCE and a proof, the bound app-data token, rotation, replay, revoke.
#include "TolvaneAccount/session/AuthClient.h"
#include "TolvaneAccount/session/DPoPSigner.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/OAuthDriver.h"
#include "support/ManualOneShotTimer.h"
#include "support/ReferenceBrowserLauncher.h"
#include "support/ReferenceServiceThread.h"
#include "support/ReferenceSignInConfig.h"
#include "support/TaskWait.h"

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Runs a task to its end and returns the TolvaneError it threw, or nullopt if it finished; the
// task's result is dropped. Exceptions of other types pass through and fail the test.
template <class T>
std::optional<TolvaneError> failureOf(QCoro::Task<T> task)
{
    try {
        testsupport::waitFor(std::move(task));
    } catch (const TolvaneError& error) {
        return error;
    }
    return std::nullopt;
}

class IdentityLoopbackTest : public ::testing::Test {
protected:
    // The fixture is built anew for each test, so the service, its address and the device keys are
    // not carried over. The configuration therefore has to be made here from the running service.
    void SetUp() override
    {
        config = testsupport::referenceSignInConfig(service.origin(), service.transport());
        config.installID = QStringLiteral("install-1");
    }

    // Plays the browser half of a sign-in and returns the authorization code together with the
    // PKCE verifier. The local driver must live until the wait ends, because the handler holds
    // only a weak reference.
    OAuthAuthorizationResult approve()
    {
        auto launcher = std::make_shared<testsupport::ReferenceBrowserLauncher>();
        auto driver = OAuthDriver::create(config, launcher, timers.factory()());
        // Weak: the driver owns the launcher, so a strong capture would keep both alive for ever.
        launcher->setLocationHandler([weak = std::weak_ptr<OAuthDriver>(driver)](const QUrl& location) {
            // A location that arrives after the driver is gone is dropped.
            if (const auto driver = weak.lock())
                driver->resume(location);
        });
        return testsupport::waitFor(driver->authorizeViaSystemBrowser(OAuthDriver::ProviderHint::email));
    }

    // Builds a client whose signer takes its key from keyStore, so the store decides which device
    // the client appears to be: the same store gives the same key, an empty one a new key.
    std::shared_ptr<AuthClient> client(TolvaneAccountDataStorage& keyStore)
    {
        signers.push_back(std::make_shared<DPoPSigner>(keyStore, platform::Clock::systemShared()));
        return AuthClient::create(config, signers.back());
    }

    testsupport::ReferenceServiceThread service;
    testsupport::ManualOneShotTimers timers;
    TolvaneConfig config;
    InMemoryStorage deviceKeys;
    std::vector<std::shared_ptr<const DPoPSigner>> signers;
};

TEST_F(IdentityLoopbackTest, SignInUseRotateRevoke)
{
    const OAuthAuthorizationResult authorization = approve();
    // Stops the test here, since the exchange would have no verifier to prove.
    ASSERT_TRUE(authorization.codeVerifier.has_value());
    auto device = client(deviceKeys);

    const TasResponse session = testsupport::waitFor(device->exchange(
        authorization.authorizationCode, authorization.codeVerifier, config.redirectURI.toString(), std::nullopt));
    ASSERT_FALSE(session.tas.isEmpty());
    ASSERT_TRUE(session.refreshToken.has_value());
    EXPECT_EQ(session.appSlug, "vostrand");

    // Bearer and a proof of the bound key are accepted; the same token with another device's proof is not.
    EXPECT_FALSE(testsupport::waitFor(device->getAppDataToken(session.tas)).isEmpty());
    // An empty store makes the second signer create its own key, which does not match the one the
    // token was bound to at the exchange.
    InMemoryStorage otherKeys;
    auto other = client(otherKeys);
    EXPECT_EQ(failureOf(other->getAppDataToken(session.tas)), TolvaneError::sessionExpired());
    // Repeated on purpose: the refused attempt with the other key must not have ended the session
    // for its owner.
    EXPECT_FALSE(testsupport::waitFor(device->getAppDataToken(session.tas)).isEmpty());

    const TasResponse rotated = testsupport::waitFor(device->refresh(*session.refreshToken));
    ASSERT_TRUE(rotated.refreshToken.has_value());
    EXPECT_NE(*rotated.refreshToken, *session.refreshToken);
    EXPECT_NE(rotated.tas, session.tas);
    EXPECT_FALSE(testsupport::waitFor(device->getAppDataToken(rotated.tas)).isEmpty());

    // The first refresh used up this token, so presenting it again is refused although it was
    // valid a moment before.
    EXPECT_EQ(failureOf(device->refresh(*session.refreshToken)),
              TolvaneError::serverError(400, QStringLiteral("invalid_grant")));
}

TEST_F(IdentityLoopbackTest, RevokedSessionIsExpired)
{
    const OAuthAuthorizationResult authorization = approve();
    auto device = client(deviceKeys);
    const TasResponse session = testsupport::waitFor(device->exchange(
        authorization.authorizationCode, authorization.codeVerifier, config.redirectURI.toString(), std::nullopt));
    // No failure means the revocation went through; only then does the next refusal say something
    // about it.
    EXPECT_FALSE(failureOf(device->revokeSession(session.tas)).has_value());
    EXPECT_EQ(failureOf(device->getAppDataToken(session.tas)), TolvaneError::sessionExpired());
}

TEST_F(IdentityLoopbackTest, CodeIsBoundToItsVerifier)
{
    const OAuthAuthorizationResult authorization = approve();
    auto device = client(deviceKeys);
    // 43 characters is the shortest verifier PKCE permits, so this one is well formed and differs
    // only in not being the one the code was issued for.
    EXPECT_EQ(failureOf(device->exchange(authorization.authorizationCode,
                                         QStringLiteral("x").repeated(43), std::nullopt, std::nullopt)),
              TolvaneError::serverError(400, QStringLiteral("invalid_grant")));
}

} // namespace
