// The bridge: the library configuration it builds, the current session and the full reset.
#include "AccountFixture.h"

#include "TolvaneAccount/session/DPoPSigner.h"
#include "Vostrand/settings/SettingsKeys.h"

#include <QSignalSpy>

using namespace accounttest;
using tolvane::KeychainStorage;
using namespace std::chrono_literals;

namespace {

// Adds nothing to the shared fixture and exists to give these tests their own suite name.
class AccountBridge : public AccountFixture {};

} // namespace

TEST_F(AccountBridge, TheConfigurationItBuilds)
{
    const auto value = bridgeDependencies();
    // makeConfig is static, so the configuration can be checked field by field before any bridge
    // exists. The part after start() then checks that a running manager was given the same install
    // id.
    const tolvane::TolvaneConfig config = TolvaneAccountBridge::makeConfig(value);
    EXPECT_EQ(config.authorityURL, value.authorityURL);
    EXPECT_EQ(config.identityURL, value.identityURL);
    EXPECT_EQ(config.appSlug, QStringLiteral("vostrand"));
    EXPECT_EQ(config.clientID, QStringLiteral("vostrand"));
    EXPECT_EQ(config.clientVersion, QStringLiteral("2.1.6"));
    EXPECT_EQ(config.libVersion, QStringLiteral("0.9.2"));
    EXPECT_EQ(config.redirectURI.toString(), QStringLiteral("vostrand://auth/callback"));
    EXPECT_EQ(config.preferredScheme, tolvane::AuthScheme::systemBrowser);
    EXPECT_FALSE(config.keychainAccessGroup.has_value());
    EXPECT_EQ(config.scopes, QStringList {QStringLiteral("tolvane.account")});
    EXPECT_EQ(config.urlSession, value.transport);
    // An empty function object: the bridge installs no logger of its own.
    EXPECT_FALSE(static_cast<bool>(config.logger));
    EXPECT_EQ(config.installID, QStringLiteral("dev_install"));

    start();
    EXPECT_EQ(bridge->manager().config().installID, QStringLiteral("dev_install"));
    EXPECT_TRUE(bridge->isAccountEnabled());
}

TEST_F(AccountBridge, ServiceUrls)
{
    struct Row {
        const char* url;
        bool usable;
    };
    // endpointProblem returns nothing for a usable URL. Refused are another scheme, no scheme, no
    // host, a query, and user information. The last row has an unclosed bracket, which makes the
    // QUrl invalid; it must not pass for the empty URL that turns the account off.
    const Row rows[] {
        {"", true}, // empty: the account is off
        {"https://id.example.org", true},
        {"http://127.0.0.1:27390", true},
        {"ftp://id.example.org", false},
        {"id.example.org", false},
        {"https://", false},
        {"https://id.example.org/?x=1", false},
        {"https://user:pw@id.example.org", false},
        {"http://[::1", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(!TolvaneAccountBridge::endpointProblem(QUrl(QString::fromUtf8(row.url))).has_value(), row.usable)
            << row.url;
    }
}

TEST_F(AccountBridge, AMalformedServiceUrlStopsTheStart)
{
    auto value = bridgeDependencies();
    value.authorityURL = QUrl(QStringLiteral("ftp://id.example.org"));
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the Qt application runs threads
    // The statement runs in a child process, so the abort is confined to it, and the pattern is
    // matched against what the child wrote to stderr.
    EXPECT_DEATH(TolvaneAccountBridge bad(value), "authorization URL of this build is unusable");
}

TEST_F(AccountBridge, CurrentSessionNeedsTheSignedInStateAndAReadableItem)
{
    // The expiry lies an hour ahead on the test's clock, so the restore can take the stored token
    // as it is.
    storage->putSession(storedSession(QStringLiteral("tas_stored"), QStringLiteral("tar_x"), clock.now() + 1h));
    // Built by hand, with restore() as a separate step, so that the moment between the two can be
    // observed.
    bridge = std::make_unique<TolvaneAccountBridge>(bridgeDependencies());
    EXPECT_FALSE(bridge->currentSession().has_value()); // stored, but not restored yet
    testsupport::waitFor(bridge->manager().restore());
    EXPECT_EQ(bridge->currentSession(),
              (vostrand::AccountSession {QStringLiteral("tas_stored"), QStringLiteral("ta_stored"),
                                                     QStringLiteral("stored@example.org")}));
    // Gone through the account: the GUI thread knows the item as the account last read, wrote or deleted it.
    EXPECT_TRUE(testsupport::waitFor(bridge->manager().deleteStoredItems({})));
    EXPECT_FALSE(storage->session().has_value());
    EXPECT_FALSE(bridge->currentSession().has_value());
}

TEST_F(AccountBridge, OfflineRestoreStillHandsOutTheStoredToken)
{
    // Expired an hour ago, so the restore has to try a refresh; the 503 below makes that attempt
    // fail and leaves the manager offline.
    storage->putSession(storedSession(QStringLiteral("tas_old"), QStringLiteral("tar_unknown"), clock.now() - 1h));
    identity::ResponseOverride down;
    down.status = 503;
    core->addOverride("POST", "/api/app-sessions/refresh", down);
    bridge = std::make_unique<TolvaneAccountBridge>(bridgeDependencies());
    testsupport::waitFor(bridge->manager().restore());
    ASSERT_TRUE(bridge->manager().isOffline());
    ASSERT_TRUE(bridge->currentSession().has_value());
    // The token handed out is the expired one: being offline does not take the session away from
    // callers.
    EXPECT_EQ(bridge->currentSession()->tas, QStringLiteral("tas_old"));
}

TEST_F(AccountBridge, FullResetWithoutASessionSendsNothingAndDeletesEveryItemButTheKey)
{
    start();
    storage->setData("x", KeychainStorage::Keys::oidcAuthState);
    storage->setData("y", KeychainStorage::Keys::dpopJwkThumbprint);
    // Kept to compare the bytes after the reset, since a key that was deleted and created again
    // would also be present.
    const auto key = storage->getData(tolvane::DPoPSigner::keyName);
    ASSERT_TRUE(key.has_value());
    const auto thumbprint = bridge->manager().dpopThumbprint();
    int signedOutCalls = 0;
    auto watch = bridge->manager().onStateChange([&](const signintest::State& state) {
        signedOutCalls += state == signintest::State::signedOut() ? 1 : 0;
    });
    // Zeroed after registering, so that a call made during registration does not count and the 1
    // below comes from the reset alone.
    signedOutCalls = 0;
    // The spy records only what is emitted after it is connected, so it has to exist before
    // fullReset starts.
    QSignalSpy finished(bridge.get(), &TolvaneAccountBridge::resetFinished);
    EXPECT_TRUE(testsupport::waitFor(bridge->fullReset()));
    EXPECT_EQ(signedOutCalls, 1); // called although the state already was signedOut
    // With no session there is nothing to revoke, so the reset stays local.
    EXPECT_TRUE(serviceTransport->requests().isEmpty());
    EXPECT_FALSE(storage->getData(KeychainStorage::Keys::oidcAuthState).has_value());
    EXPECT_FALSE(storage->getData(KeychainStorage::Keys::dpopJwkThumbprint).has_value());
    EXPECT_EQ(storage->getData(tolvane::DPoPSigner::keyName), key);
    EXPECT_EQ(bridge->manager().dpopThumbprint(), thumbprint);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toBool(), true);
}

TEST_F(AccountBridge, AResetThatCannotDeleteReportsFalseAndTheSignOutStaysPending)
{
    start();
    ASSERT_EQ(testsupport::waitFor(service->beginSignIn(std::nullopt)), SignInResult::success());
    storage->failingDeletes = 10;
    // The result covers the deletion of the stored items. The sign-out itself still takes effect:
    // the state becomes signedOut and the revocation is sent once, while the pending flag in the
    // settings records that the clean-up is unfinished.
    EXPECT_FALSE(testsupport::waitFor(bridge->fullReset()));
    EXPECT_EQ(bridge->manager().state(), signintest::State::signedOut());
    EXPECT_EQ(settings->value(vostrand::SettingsKeys::accountSignOutPending), QVariant(true));
    ASSERT_EQ(requestsTo(QStringLiteral("/api/sessions/revoke")).size(), 1);

    storage->failingDeletes = 0;
    // A second reset, with deletes working again, completes the job and removes the flag.
    EXPECT_TRUE(testsupport::waitFor(bridge->fullReset()));
    EXPECT_FALSE(settings->contains(vostrand::SettingsKeys::accountSignOutPending));
}

TEST_F(AccountBridge, LinuxHasNoAppleSheetAndAsksNoneWithoutABrowser)
{
    auto value = bridgeDependencies();
    value.manager.appleDriver = nullptr;
    value.manager.browserDriver = nullptr;
    start(value);
    EXPECT_FALSE(bridge->manager().isAppleSignInAvailable());
    // waitFor passes the failure on as an exception, and the manager also ends in the failed
    // state, so callers can notice it either way.
    EXPECT_THROW(testsupport::waitFor(bridge->manager().signInWithApple(&window)), tolvane::TolvaneError);
    EXPECT_EQ(bridge->manager().state().kind(), signintest::State::Kind::failed);
    // No launcher was given: the browser sign-in is unavailable and nothing is sent.
    EXPECT_EQ(testsupport::waitFor(service->beginSignIn(std::nullopt)).kind(), SignInResult::Kind::failed);
    EXPECT_TRUE(serviceTransport->requests().isEmpty());
}
