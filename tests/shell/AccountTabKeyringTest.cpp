// The settings window's Account tab over the real session service and a keyring that does not answer at launch: the
// provider buttons wait for the launch restore, say after the limit that it is the keyring they wait for, and work
// again once the keyring answers. Time moves by hand.
#include "SettingsFixture.h"
#include "Platform/JobThread.h"

#include "account/AccountFixture.h"
#include "support/HeldStorage.h"
#include "support/ManualOneShotTimer.h"
#include "support/WaitUntil.h"

using namespace accounttest;
using testsupport::HeldStorage;
using namespace std::chrono_literals;

namespace {

class AccountTabKeyring : public AccountFixture {
protected:
    ~AccountTabKeyring() override
    {
        held->release();
        if (service)
            platform::JobThread::settleAll(std::chrono::steady_clock::now() + 5s);
    }

    testsupport::ManualOneShotTimers timers;
    std::shared_ptr<HeldStorage> held = std::make_shared<HeldStorage>(storage);
};

} // namespace

TEST_F(AccountTabKeyring, TheButtonsNameASilentKeyringAfterTheLimitAndWorkOnceItAnswers)
{
    auto value = accountDependencies();
    value.manager.storage = held;
    value.keyringAnswerLimit = 5s;
    value.timers = timers.factory();
    service = std::make_unique<AccountSessionService>(std::move(value));
    service->start();
    settingstest::SettingsWorld world(service.get());
    vostrand::AccountTabModel& tab = world.models->account();

    ASSERT_TRUE(testsupport::waitUntil([&] { return held->waiting() > 0 && timers.pending() > 0; }, 30000));
    EXPECT_TRUE(tab.isAuthenticating()) << "the buttons wait for the launch restore";
    EXPECT_EQ(tab.waitNote(), QString());
    timers.advance(4900ms);
    EXPECT_EQ(tab.waitNote(), QString()) << "not before the limit";
    timers.advance(100ms);
    EXPECT_EQ(tab.waitNote(), vostrand::Account::waitingForKeyringText);
    EXPECT_TRUE(tab.isAuthenticating());
    timers.advance(15s);
    EXPECT_EQ(tab.waitNote(), vostrand::Account::waitingForKeyringText);

    held->release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !tab.isAuthenticating(); }, 30000));
    EXPECT_EQ(tab.waitNote(), QString());
    tab.startSignIn(QStringLiteral("email"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return tab.signedIn(); }, 30000)) << "and a tap signs in";
}
