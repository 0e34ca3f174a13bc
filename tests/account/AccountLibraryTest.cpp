// The session service as the owner of the account library: the configuration it builds, the current session and
// the full reset.
#include "AccountFixture.h"

#include "TolvaneAccount/session/DPoPSigner.h"
#include "Vostrand/settings/SettingsKeys.h"

using namespace accounttest;
using tolvane::KeychainStorage;
using namespace std::chrono_literals;

namespace {

// Gives these tests a suite name of their own while reusing the fixture unchanged.
class AccountLibrary : public AccountFixture {};

} // namespace

// makeConfig is checked on plain dependencies first, without a service; the last lines confirm
// that a started service hands the install id on to its manager.
TEST_F(AccountLibrary, TheConfigurationItBuilds)
{
    const auto value = accountDependencies();
    const tolvane::TolvaneConfig config = AccountSessionService::makeConfig(value);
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
    // The very same transport object has to be passed on, otherwise the account library's requests
    // would bypass the one the test supplied.
    EXPECT_EQ(config.urlSession, value.transport);
    // The service's own log callback is set in the dependencies, yet it is not forwarded as the
    // library's logger.
    EXPECT_FALSE(static_cast<bool>(config.logger));
    EXPECT_EQ(config.installID, QStringLiteral("dev_install"));

    start();
    EXPECT_EQ(service->manager().config().installID, QStringLiteral("dev_install"));
    EXPECT_TRUE(service->isAccountEnabled());
}

TEST_F(AccountLibrary, ServiceUrls)
{
    struct Row {
        const char* url;
        bool usable;
    };
    // Only http and https with a host pass; a query or embedded credentials rule a URL out. The
    // last row has an unclosed IPv6 bracket and must be reported, not mistaken for the empty URL
    // that switches the account off.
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
        EXPECT_EQ(!AccountSessionService::endpointProblem(QUrl(QString::fromUtf8(row.url))).has_value(), row.usable)
            << row.url;
    }
}

TEST_F(AccountLibrary, AMalformedServiceUrlStopsTheStart)
{
    auto value = accountDependencies();
    value.authorityURL = QUrl(QStringLiteral("ftp://id.example.org"));
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the Qt application runs threads
    // The constructor itself ends the process, so a bad URL never gets as far as start. The
    // statement runs in a child process, whose error output has to contain this text.
    EXPECT_DEATH(AccountSessionService bad(value), "authorization URL of this build is unusable");
}

// Follows one stored session through three stages: present but not restored, restored, and
// deleted.
TEST_F(AccountLibrary, CurrentSessionNeedsTheSignedInStateAndAReadableItem)
{
    storage->putSession(storedSession(QStringLiteral("tas_stored"), QStringLiteral("tar_x"), clock.now() + 1h));
    // Built without calling start, so no launch restore can run before the first check.
    service = std::make_unique<AccountSessionService>(accountDependencies());
    EXPECT_FALSE(service->currentSession().has_value()); // stored, but not restored yet
    // After the restore, the session carries the token, account id and address of the stored item.
    testsupport::waitFor(service->manager().restore());
    EXPECT_EQ(service->currentSession(),
              (vostrand::AccountSession {QStringLiteral("tas_stored"), QStringLiteral("ta_stored"),
                                                     QStringLiteral("stored@example.org")}));
    // Gone through the account: the GUI thread knows the item as the account last read, wrote or deleted it.
    EXPECT_TRUE(testsupport::waitFor(service->manager().deleteStoredItems({})));
    EXPECT_FALSE(storage->session().has_value());
    // Deleting through the manager also updates what currentSession sees, so it cannot hand out a
    // token whose item is gone.
    EXPECT_FALSE(service->currentSession().has_value());
}

TEST_F(AccountLibrary, OfflineRestoreStillHandsOutTheStoredToken)
{
    // The session expired an hour ago, so the restore has to attempt a refresh, which the override
    // below answers with 503.
    storage->putSession(storedSession(QStringLiteral("tas_old"), QStringLiteral("tar_unknown"), clock.now() - 1h));
    identity::ResponseOverride down;
    down.status = 503;
    core->addOverride("POST", "/api/app-sessions/refresh", down);
    service = std::make_unique<AccountSessionService>(accountDependencies());
    testsupport::waitFor(service->manager().restore());
    // A 503 is treated as being offline, not as a rejected session. The user therefore stays
    // signed in with the old token, even though it has expired.
    ASSERT_TRUE(service->manager().isOffline());
    ASSERT_TRUE(service->currentSession().has_value());
    EXPECT_EQ(service->currentSession()->tas, QStringLiteral("tas_old"));
}

TEST_F(AccountLibrary, FullResetWithoutASessionSendsNothingAndDeletesEveryItemButTheKey)
{
    start();
    // Leftover items from an unfinished sign-in, stored directly so that the reset has something
    // to delete although nobody is signed in.
    storage->setData("x", KeychainStorage::Keys::oidcAuthState);
    storage->setData("y", KeychainStorage::Keys::dpopJwkThumbprint);
    // The start has already created the key, so its bytes can be compared after the reset.
    const auto key = storage->getData(tolvane::DPoPSigner::keyName);
    ASSERT_TRUE(key.has_value());
    const auto thumbprint = service->manager().dpopThumbprint();
    int signedOutCalls = 0;
    auto watch = service->manager().onStateChange([&](const signintest::State& state) {
        signedOutCalls += state == signintest::State::signedOut() ? 1 : 0;
    });
    // Counting begins here, so a call made while the listener was being registered does not
    // matter.
    signedOutCalls = 0;
    EXPECT_TRUE(testsupport::waitFor(service->fullReset()));
    EXPECT_EQ(signedOutCalls, 1); // called although the state already was signedOut
    EXPECT_TRUE(serviceTransport->requests().isEmpty());
    EXPECT_FALSE(storage->getData(KeychainStorage::Keys::oidcAuthState).has_value());
    EXPECT_FALSE(storage->getData(KeychainStorage::Keys::dpopJwkThumbprint).has_value());
    // The key must survive byte for byte. The thumbprint stays the same although its stored item
    // was deleted, so the manager does not depend on that item to report it.
    EXPECT_EQ(storage->getData(tolvane::DPoPSigner::keyName), key);
    EXPECT_EQ(service->manager().dpopThumbprint(), thumbprint);
    EXPECT_FALSE(settings->contains(vostrand::SettingsKeys::accountSignOutPending));
}

TEST_F(AccountLibrary, AResetThatCannotDeleteReportsFalseAndTheSignOutStaysPending)
{
    start();
    ASSERT_EQ(testsupport::waitFor(service->beginSignIn(std::nullopt)), SignInResult::success());
    // From here on deletes fail in the storage, while the service can still be reached.
    storage->failingDeletes = 10;
    EXPECT_FALSE(testsupport::waitFor(service->fullReset()));
    // The failure concerns only the stored items: the user is signed out in memory and the session
    // is revoked at the service. The pending flag remembers that the cleanup is unfinished.
    EXPECT_EQ(service->manager().state(), signintest::State::signedOut());
    EXPECT_EQ(settings->value(vostrand::SettingsKeys::accountSignOutPending), QVariant(true));
    ASSERT_EQ(requestsTo(QStringLiteral("/api/sessions/revoke")).size(), 1);

    storage->failingDeletes = 0;
    // A second reset completes the cleanup even though the state already is signedOut, and only
    // then does the flag disappear.
    EXPECT_TRUE(testsupport::waitFor(service->fullReset()));
    EXPECT_FALSE(settings->contains(vostrand::SettingsKeys::accountSignOutPending));
}

TEST_F(AccountLibrary, LinuxHasNoAppleSheetAndAsksNoneWithoutABrowser)
{
    auto value = accountDependencies();
    // Both drivers have to be cleared before start, which moves the dependencies into the service.
    value.manager.appleDriver = nullptr;
    value.manager.browserDriver = nullptr;
    start(value);
    EXPECT_FALSE(service->manager().isAppleSignInAvailable());
    // The manager reports the missing sheet by throwing and moves to the failed state, while
    // beginSignIn below turns its failure into a result value.
    EXPECT_THROW(testsupport::waitFor(service->manager().signInWithApple(&window)), tolvane::TolvaneError);
    EXPECT_EQ(service->manager().state().kind(), signintest::State::Kind::failed);
    // No launcher was given: the browser sign-in is unavailable and nothing is sent.
    EXPECT_EQ(testsupport::waitFor(service->beginSignIn(std::nullopt)).kind(), SignInResult::Kind::failed);
    EXPECT_TRUE(serviceTransport->requests().isEmpty());
}
