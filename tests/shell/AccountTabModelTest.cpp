/*
 * Checks how the Account tab's model turns account state into what the window does: when it asks
 * to close, when a provider button may start a sign-in, and which wait note it shows. The fixture
 * tests push state through world.account and read the model or the calls list. The service test
 * builds its own tab on a fake account and scripts the service's answers through the event loop.
 */
#include "SettingsFixture.h"

#include "Vostrand/account/LocalServicePreparation.h"
#include "support/TaskWait.h"
#include "support/WaitUntil.h"

#include <QSignalSpy>

using namespace vostrand;
using namespace settingstest;

namespace {

struct AccountTabModelFixture : ::testing::Test {
    SettingsWorld world;
    AccountTabModel& account = world.models->account();
};

} // namespace

TEST_F(AccountTabModelFixture, TheWindowClosesOnSignOutOnly)
{
    QSignalSpy close(&account, &AccountTabModel::closeRequested);
    world.showAndWait();
    // Both changes happen with nobody signed in. A model that closed on any change that leaves no
    // account would fail here.
    world.account.setAuthenticating(true);
    world.account.setAuthenticating(false);
    EXPECT_EQ(close.size(), 0) << "signed out all along";
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    EXPECT_EQ(close.size(), 0) << "a sign-in leaves it open";
    EXPECT_TRUE(account.signedIn());
    EXPECT_EQ(account.accountDisplay(), QStringLiteral("ann@example.com"));
    // The same ta_1 with another address: the account changes but stays signed in, so the window
    // must not close.
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("other@example.com"));
    EXPECT_EQ(close.size(), 0);
    testsupport::waitFor(world.account.signOut());
    EXPECT_EQ(close.size(), 1);
    EXPECT_FALSE(account.signedIn());
}

TEST_F(AccountTabModelFixture, SignInStartsTheBrowserFlowForKnownProvidersWhileIdle)
{
    // Of the three calls only the first gets through: "ftp" is no provider the tab knows, and
    // "email" comes while a sign-in is under way.
    account.startSignIn(QStringLiteral("google"));
    account.startSignIn(QStringLiteral("ftp"));
    world.account.setAuthenticating(true);
    account.startSignIn(QStringLiteral("email"));
    EXPECT_EQ(world.calls, (QStringList{"beginSignIn google"}));
}

// A sign-in from the tab asks for the app's own service first and goes to the browser only once it is ready; a
// service that cannot be made ready starts none.
TEST(AccountTabModelService, SignInWaitsForTheAppsOwnService)
{
    QStringList calls;
    accounttest::FakeAccount fake {&calls};
    RecordingOpener opener;
    vostrand::LocalServicePreparation service;
    bool fails = false;
    // Plays the part that prepares the service: it reports preparing at once and answers in a
    // later turn of the event loop, which leaves the test a moment to see that no sign-in has
    // begun.
    QObject::connect(&service, &vostrand::LocalServicePreparation::readyRequested, &service, [&] {
        service.setPreparing(true);
        QMetaObject::invokeMethod(&service, [&] {
            // The problem is set before preparing ends, so whoever reacts to the end already finds
            // the outcome. An empty text means the service is ready.
            service.setProblem(fails ? QStringLiteral("Vostrand's sign-in service could not be started.") : QString());
            service.setPreparing(false);
        }, Qt::QueuedConnection);
    });
    AccountTabModel tab({&fake, &service, opener});
    tab.startSignIn(QStringLiteral("google"));
    EXPECT_TRUE(calls.isEmpty()) << "nothing before the service answers";
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service.isPreparing(); }, 5000));
    EXPECT_EQ(calls, QStringList {"beginSignIn google"});

    // The lambda holds fails by reference, so the next answer carries a problem. The list then
    // still has just the earlier google entry and none for email.
    fails = true;
    tab.startSignIn(QStringLiteral("email"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service.isPreparing(); }, 5000));
    EXPECT_EQ(calls, QStringList {"beginSignIn google"});
}


// The provider buttons wait while a sign-in runs or the stored session is read; when the keyring is what they wait
// for, the tab says so, and only then.
TEST_F(AccountTabModelFixture, TheButtonsSayWhenTheyWaitForTheKeyring)
{
    QSignalSpy notes(&account, &AccountTabModel::waitNoteChanged);
    world.account.setWaitingForKeyring(true);
    EXPECT_EQ(account.waitNote(), QString()) << "nothing waits for it here";
    world.account.setRestoring(true);
    EXPECT_TRUE(account.isAuthenticating());
    EXPECT_EQ(account.waitNote(), vostrand::Account::waitingForKeyringText);
    world.account.setRestoring(false);
    world.account.setAuthenticating(true);
    EXPECT_EQ(account.waitNote(), vostrand::Account::waitingForKeyringText);
    world.account.setWaitingForKeyring(false);
    EXPECT_EQ(account.waitNote(), QString());
    EXPECT_TRUE(account.isAuthenticating());
    // The note appears with the restore, goes when it ends, returns with the sign-in and goes with
    // the keyring flag. That makes four changes if each is passed on at once; the test asks for at
    // least three.
    EXPECT_GE(notes.size(), 3);
}
