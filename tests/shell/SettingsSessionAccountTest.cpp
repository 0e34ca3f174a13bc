// The settings window over the real session service and bridge, signing in at the reference service's
// core in process: the provider buttons, the busy state, the launch restore, sign-out and the reset.
#include "SettingsFixture.h"

#include "TolvaneAccount/session/AuthClient.h"
#include "account/AccountFixture.h"

#include <QSignalSpy>

using namespace accounttest;
using Hint = vostrand::AccountProvider;

namespace {

class SettingsSessionAccount : public AccountFixture {
protected:
    // The bridge and service as the application starts them, then the window's controller over the service.
    void open(bool settleFirst = true)
    {
        bridge = std::make_unique<TolvaneAccountBridge>(bridgeDependencies());
        service = makeService();
        service->attach(*bridge);
        if (settleFirst)
            settle();
        world = std::make_unique<settingstest::SettingsWorld>(service.get());
        closes = std::make_unique<QSignalSpy>(world->controller.get(), &vostrand::SettingsController::closeRequested);
        QObject::connect(world->controller.get(), &vostrand::SettingsController::isAuthenticatingChanged,
                         world->controller.get(), [this] { busy.push_back(controller().isAuthenticating()); });
    }

    void close()
    {
        closes.reset();
        world.reset();
        service.reset();
        bridge.reset();
        busy.clear();
    }

    vostrand::SettingsController& controller() { return *world->controller; }

    // Runs queued work (the exchange, storage off the GUI thread) until `done` holds.
    static bool settledWhen(const std::function<bool()>& done)
    {
        for (int round = 0; round < 100 && !done(); ++round) {
            QThreadPool::globalInstance()->waitForDone(100);
            QCoreApplication::processEvents();
        }
        return done();
    }

    void signInThroughTheWindow(const QString& provider)
    {
        controller().startSignIn(provider);
        ASSERT_TRUE(settledWhen([this] { return !controller().isAuthenticating(); }));
    }

    std::unique_ptr<settingstest::SettingsWorld> world;
    std::unique_ptr<QSignalSpy> closes;
    std::vector<bool> busy; // isAuthenticating at each of its notifications
};

} // namespace

TEST_F(SettingsSessionAccount, EachProviderButtonSignsInThroughTheBrowserWithItsProvider)
{
    const std::pair<QString, Hint> rows[] = {
        {QStringLiteral("apple"), Hint::apple}, // the browser flow too, never a native sheet
        {QStringLiteral("google"), Hint::google},
        {QStringLiteral("email"), Hint::email},
    };
    for (const auto& [provider, hint] : rows) {
        SCOPED_TRACE(provider.toStdString());
        storage = std::make_shared<ProgrammableStorage>();
        useApprovingBrowser();
        open();
        ASSERT_FALSE(controller().signedIn());

        signInThroughTheWindow(provider);
        EXPECT_EQ(busy, (std::vector<bool>{true, false}));
        EXPECT_EQ(browser->systemBrowserCalls, 1);
        EXPECT_EQ(browser->lastHint, std::optional<Hint>(hint));
        EXPECT_EQ(appleDriversMade, 0);
        EXPECT_TRUE(controller().signedIn());
        EXPECT_EQ(controller().accountDisplay(), core->accountEmail());
        EXPECT_TRUE(storage->session().has_value());
        EXPECT_EQ(closes->count(), 0); // a sign-in leaves the window open
        close();
    }
}

TEST_F(SettingsSessionAccount, AFailedOrCancelledSignInLeavesTheWindowSignedOutWithTheButtonsBack)
{
    struct Row {
        const char* name;
        std::function<void()> prepare;
    };
    const Row rows[] = {
        {"cancelled in the browser",
         [this] {
             browser->authorizeWith = [](auto) -> tolvane::OAuthAuthorizationResult {
                 throw tolvane::TolvaneError::authorizationCancelled();
             };
         }},
        {"service down at the exchange",
         [this] { core->addOverride("POST", "/api/app-sessions/exchange", answerWith(503, R"({"error":"down"})")); }},
        {"no Secret Service", [this] { storage->failWrites = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storage = std::make_shared<ProgrammableStorage>();
        useApprovingBrowser();
        const auto approve = browser->authorizeWith; // the manager keeps this script for its life
        open();
        row.prepare();

        signInThroughTheWindow(QStringLiteral("google"));
        EXPECT_EQ(busy, (std::vector<bool>{true, false}));
        EXPECT_FALSE(controller().signedIn());
        EXPECT_EQ(controller().accountDisplay(), QString());
        EXPECT_EQ(closes->count(), 0);
        // The buttons work again: a second attempt reaches the browser.
        browser->authorizeWith = approve;
        core->clearOverrides();
        storage->failWrites = false;
        signInThroughTheWindow(QStringLiteral("google"));
        EXPECT_TRUE(controller().signedIn());
        close();
    }
}

TEST_F(SettingsSessionAccount, OnlyTheThreeProvidersStartASignIn)
{
    open();
    for (const char* text : {"Google", "facebook", "", "apple "}) {
        SCOPED_TRACE(text);
        controller().startSignIn(QString::fromUtf8(text));
        settle();
    }
    EXPECT_EQ(browser->systemBrowserCalls, 0);
    EXPECT_TRUE(busy.empty());
    EXPECT_TRUE(serviceTransport->requests().isEmpty());
}

TEST_F(SettingsSessionAccount, TheLaunchRestoreSignsTheOpenWindowInWithoutClosingIt)
{
    storage->putSession(storedSession(QStringLiteral("tas_stored"), QStringLiteral("tar_x"), clock.now() + std::chrono::hours(1)));
    open(false); // the window's controller exists before the restore has finished
    QSignalSpy signedIn(world->controller.get(), &vostrand::SettingsController::signedInChanged);
    ASSERT_TRUE(settledWhen([this] { return controller().signedIn(); }));
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(controller().accountDisplay(), QStringLiteral("stored@example.org"));
    EXPECT_EQ(closes->count(), 0);
}

TEST_F(SettingsSessionAccount, SignOutFromTheWindowEndsTheSessionAndClosesTheWindow)
{
    open();
    signInThroughTheWindow(QStringLiteral("email"));
    ASSERT_TRUE(controller().signedIn());
    const QString tas = storage->session()->tas;

    controller().signOut();
    ASSERT_TRUE(settledWhen([this] { return !controller().signedIn(); }));
    EXPECT_EQ(closes->count(), 1);
    EXPECT_EQ(controller().accountDisplay(), QString());
    EXPECT_FALSE(storage->sessionBytes().has_value());
    const auto revokes = requestsTo(tolvane::AuthClient::revokePath);
    ASSERT_EQ(revokes.size(), 1);
    EXPECT_EQ(revokes[0].header("Authorization"), "Bearer " + tas.toLatin1());
}

TEST_F(SettingsSessionAccount, ResetSignsOutDeletesTheStoredItemsAndCloses)
{
    open();
    signInThroughTheWindow(QStringLiteral("google"));
    ASSERT_TRUE(controller().signedIn());
    world->settings.setHasCompletedOnboarding(true);
    QSignalSpy bridgeReset(bridge.get(), &TolvaneAccountBridge::resetFinished);
    QSignalSpy finished(world->controller.get(), &vostrand::SettingsController::resetFinished);

    controller().performReset();
    ASSERT_TRUE(settledWhen([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(controller().signedIn());
    EXPECT_FALSE(controller().isResetting());
    ASSERT_EQ(bridgeReset.size(), 1);
    EXPECT_TRUE(bridgeReset.front().front().toBool());
    EXPECT_FALSE(storage->sessionBytes().has_value());
    EXPECT_FALSE(storage->getData(tolvane::KeychainStorage::Keys::oidcAuthState).has_value());
    EXPECT_FALSE(world->settings.hasCompletedOnboarding());
    EXPECT_TRUE(world->calls.contains(QStringLiteral("eraseLocalData")));
    EXPECT_GE(closes->count(), 1);
}

TEST_F(SettingsSessionAccount, AResetWhoseKeychainDeletesFailStillRunsToItsEnd)
{
    open();
    signInThroughTheWindow(QStringLiteral("google"));
    ASSERT_TRUE(controller().signedIn());
    world->settings.setHasCompletedOnboarding(true);
    storage->failingDeletes = 100; // a locked keyring for the rest of the test
    QSignalSpy bridgeReset(bridge.get(), &TolvaneAccountBridge::resetFinished);
    QSignalSpy finished(world->controller.get(), &vostrand::SettingsController::resetFinished);

    controller().performReset();
    ASSERT_TRUE(settledWhen([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(controller().signedIn()); // signed out all the same
    EXPECT_FALSE(controller().isResetting());
    ASSERT_EQ(bridgeReset.size(), 1);
    EXPECT_FALSE(bridgeReset.front().front().toBool()); // the bridge says the session may still be stored
    EXPECT_FALSE(world->settings.hasCompletedOnboarding());
    EXPECT_TRUE(world->calls.contains(QStringLiteral("eraseLocalData")));
    EXPECT_GE(closes->count(), 1);
}
