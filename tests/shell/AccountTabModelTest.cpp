#include "SettingsFixture.h"

#include "support/TaskWait.h"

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
    world.account.setAuthenticating(true);
    world.account.setAuthenticating(false);
    EXPECT_EQ(close.size(), 0) << "signed out all along";
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    EXPECT_EQ(close.size(), 0) << "a sign-in leaves it open";
    EXPECT_TRUE(account.signedIn());
    EXPECT_EQ(account.accountDisplay(), QStringLiteral("ann@example.com"));
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("other@example.com"));
    EXPECT_EQ(close.size(), 0);
    testsupport::waitFor(world.account.signOut());
    EXPECT_EQ(close.size(), 1);
    EXPECT_FALSE(account.signedIn());
}

TEST_F(AccountTabModelFixture, SignInStartsTheBrowserFlowForKnownProvidersWhileIdle)
{
    account.startSignIn(QStringLiteral("google"));
    account.startSignIn(QStringLiteral("ftp"));
    world.account.setAuthenticating(true);
    account.startSignIn(QStringLiteral("email"));
    EXPECT_EQ(world.calls, (QStringList{"beginSignIn google"}));
}
