// The settings window over the real session service, signing in at the reference service's
// core in process: the provider buttons, the busy state, the launch restore, sign-out and the reset.
#include "SettingsFixture.h"
#include "Platform/JobThread.h"

#include "TolvaneAccount/session/AuthClient.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "account/AccountFixture.h"

#include <QSignalSpy>

using namespace accounttest;
using Hint = vostrand::AccountProvider;

namespace {

// Puts the real session service where the settings world normally has its fake account. The
// account fixture supplies storage, browser and server core; this class adds the window's models
// and records what they ask for. A test may call `open` and `close` several times, once for each
// row of a table.
class SettingsSessionAccount : public AccountFixture {
protected:
    // The service as the application starts it, then the window's models over it.
    void open(bool settleFirst = true)
    {
        // The service comes first because the world takes a raw pointer to it. Without settling,
        // the models are created while the launch restore is still under way.
        service = std::make_unique<vostrand::AccountSessionService>(accountDependencies());
        service->start();
        if (settleFirst)
            settle();
        world = std::make_unique<settingstest::SettingsWorld>(service.get());
        // The window closes when either tab asks.
        QObject::connect(&accountTab(), &vostrand::AccountTabModel::closeRequested, &accountTab(),
                         [this] { ++closes; });
        QObject::connect(&aboutTab(), &vostrand::AboutTabModel::closeRequested, &aboutTab(), [this] { ++closes; });
        QObject::connect(&accountTab(), &vostrand::AccountTabModel::isAuthenticatingChanged, &accountTab(),
                         [this] { busy.push_back(accountTab().isAuthenticating()); });
    }

    void close()
    {
        // The world goes before the service, since its models point to it. `busy` is emptied last,
        // so a notification sent during teardown can't leak into the next row.
        closes = 0;
        world.reset();
        service.reset();
        busy.clear();
    }

    vostrand::AccountTabModel& accountTab() { return world->models->account(); }
    vostrand::AboutTabModel& aboutTab() { return world->models->about(); }

    // Runs queued work (the exchange, storage off the GUI thread) until `done` holds.
    bool settledWhen(const std::function<bool()>& done)
    {
        // Each round lets the job threads and then the thread pool finish, for up to 100 ms each,
        // and only then runs the events their results may have posted here. A hundred rounds bound
        // the wait at roughly 20 seconds plus event handling.
        for (int round = 0; round < 100 && !done(); ++round) {
            platform::JobThread::settleAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            QThreadPool::globalInstance()->waitForDone(100);
            QCoreApplication::processEvents();
        }
        // Asked once more, so a condition met in the last round still counts.
        return done();
    }

    void signInThroughTheWindow(const QString& provider)
    {
        // The wait ends as soon as the tab isn't busy, and that is checked before the first round.
        // The helper therefore relies on `startSignIn` raising the busy state before it returns.
        accountTab().startSignIn(provider);
        ASSERT_TRUE(settledWhen([this] { return !accountTab().isAuthenticating(); }));
    }

    std::unique_ptr<settingstest::SettingsWorld> world;
    int closes = 0;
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
        // Fresh storage for each row: the session saved by the previous row would otherwise be
        // restored at launch, and the signed-out check below would fail. It must be in place
        // before `open` builds the service.
        storage = std::make_shared<ProgrammableStorage>();
        useApprovingBrowser();
        open();
        ASSERT_FALSE(accountTab().signedIn());

        signInThroughTheWindow(provider);
        // Exactly one rise and one fall: a repeated notification or a flicker in the middle of the
        // flow would add entries.
        EXPECT_EQ(busy, (std::vector<bool>{true, false}));
        EXPECT_EQ(browser->systemBrowserCalls, 1);
        EXPECT_EQ(browser->lastHint, std::optional<Hint>(hint));
        EXPECT_EQ(appleDriversMade, 0);
        EXPECT_TRUE(accountTab().signedIn());
        EXPECT_EQ(accountTab().accountDisplay(), core->accountEmail());
        EXPECT_TRUE(storage->session().has_value());
        EXPECT_EQ(closes, 0); // a sign-in leaves the window open
        close();
    }
}

TEST_F(SettingsSessionAccount, AFailedOrCancelledSignInLeavesTheWindowSignedOutWithTheButtonsBack)
{
    struct Row {
        const char* name;
        std::function<void()> prepare;
    };
    // Each row breaks a different stage: the browser step, the exchange with the service, and the
    // saving of the session. The last one shows that a session which can't be stored doesn't count
    // as a sign-in.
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
        // Saved before `prepare` can replace it, for the second attempt below.
        const auto approve = browser->authorizeWith; // the manager keeps this script for its life
        open();
        // Runs after `open`, so the failure hits the sign-in and not the start of the service.
        row.prepare();

        signInThroughTheWindow(QStringLiteral("google"));
        EXPECT_EQ(busy, (std::vector<bool>{true, false}));
        EXPECT_FALSE(accountTab().signedIn());
        EXPECT_EQ(accountTab().accountDisplay(), QString());
        EXPECT_EQ(closes, 0);
        // The buttons work again: a second attempt reaches the browser.
        browser->authorizeWith = approve;
        // Every kind of failure is undone whichever row is running, so the rows need no cleanup of
        // their own.
        core->clearOverrides();
        storage->failWrites = false;
        signInThroughTheWindow(QStringLiteral("google"));
        EXPECT_TRUE(accountTab().signedIn());
        close();
    }
}

TEST_F(SettingsSessionAccount, OnlyTheThreeProvidersStartASignIn)
{
    open();
    // Names must match exactly: wrong case, an unknown provider, an empty name and a trailing
    // space are all ignored.
    for (const char* text : {"Google", "facebook", "", "apple "}) {
        SCOPED_TRACE(text);
        accountTab().startSignIn(QString::fromUtf8(text));
        // Gives a wrongly started flow time to reach the browser or the service, so the zero
        // counts below mean something.
        settle();
    }
    EXPECT_EQ(browser->systemBrowserCalls, 0);
    EXPECT_TRUE(busy.empty());
    EXPECT_TRUE(serviceTransport->requests().isEmpty());
}

TEST_F(SettingsSessionAccount, TheLaunchRestoreSignsTheOpenWindowInWithoutClosingIt)
{
    // One hour of life left on the fixture's clock, so the restore finds a session that hasn't
    // expired.
    storage->putSession(storedSession(QStringLiteral("tas_stored"), QStringLiteral("tar_x"), clock.now() + std::chrono::hours(1)));
    open(false); // the window's models exist before the restore has finished
    QSignalSpy signedIn(&accountTab(), &vostrand::AccountTabModel::signedInChanged);
    ASSERT_TRUE(settledWhen([this] { return accountTab().signedIn(); }));
    // The spy was attached after `open`, so a count of 1 also proves that the restore finished
    // later, with the models already listening.
    EXPECT_EQ(signedIn.count(), 1);
    EXPECT_EQ(accountTab().accountDisplay(), QStringLiteral("stored@example.org"));
    EXPECT_EQ(closes, 0);
}

TEST_F(SettingsSessionAccount, SignOutFromTheWindowEndsTheSessionAndClosesTheWindow)
{
    open();
    signInThroughTheWindow(QStringLiteral("email"));
    ASSERT_TRUE(accountTab().signedIn());
    // Read now, because signing out removes the stored session and the revoke request has to be
    // matched against this token.
    const QString tas = storage->session()->tas;

    accountTab().signOut();
    ASSERT_TRUE(settledWhen([this] { return !accountTab().signedIn(); }));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(accountTab().accountDisplay(), QString());
    EXPECT_FALSE(storage->sessionBytes().has_value());
    // Nothing is waited for after the tab shows signed out, so the revoke must have been sent by
    // then, once and with the token of the ended session.
    const auto revokes = requestsTo(tolvane::AuthClient::revokePath);
    ASSERT_EQ(revokes.size(), 1);
    EXPECT_EQ(revokes[0].header("Authorization"), "Bearer " + tas.toLatin1());
}

TEST_F(SettingsSessionAccount, ResetSignsOutDeletesTheStoredItemsAndCloses)
{
    open();
    signInThroughTheWindow(QStringLiteral("google"));
    ASSERT_TRUE(accountTab().signedIn());
    world->settings.setHasCompletedOnboarding(true);
    // Attached before the reset starts; the wait below looks at the recorded signals, so it also
    // accepts a reset that finishes at once.
    QSignalSpy finished(&aboutTab(), &vostrand::AboutTabModel::resetFinished);

    aboutTab().performReset();
    ASSERT_TRUE(settledWhen([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(accountTab().signedIn());
    EXPECT_FALSE(aboutTab().isResetting());
    // The session is known to be gone: no sign-out waits for the next launch.
    EXPECT_FALSE(settings->contains(vostrand::SettingsKeys::accountSignOutPending));
    EXPECT_FALSE(storage->sessionBytes().has_value());
    EXPECT_FALSE(storage->getData(tolvane::KeychainStorage::Keys::oidcAuthState).has_value());
    // This is the world's own settings file, separate from the account fixture's `settings` that
    // was checked for the pending sign-out.
    EXPECT_FALSE(world->settings.hasCompletedOnboarding());
    EXPECT_TRUE(world->calls.contains(QStringLiteral("eraseLocalData")));
    // At least one, not exactly one: `closes` counts both tabs, and the sign-out within a reset
    // may ask to close as well as the reset itself.
    EXPECT_GE(closes, 1);
}

TEST_F(SettingsSessionAccount, AResetWhoseKeychainDeletesFailStillRunsToItsEnd)
{
    open();
    signInThroughTheWindow(QStringLiteral("google"));
    ASSERT_TRUE(accountTab().signedIn());
    world->settings.setHasCompletedOnboarding(true);
    // Set after the sign-in, so only the deletes made by the reset meet the failure.
    storage->failingDeletes = 100; // a locked keyring for the rest of the test
    QSignalSpy finished(&aboutTab(), &vostrand::AboutTabModel::resetFinished);

    aboutTab().performReset();
    ASSERT_TRUE(settledWhen([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(accountTab().signedIn()); // signed out all the same
    EXPECT_FALSE(aboutTab().isResetting());
    // The session may still be stored: the next launch signs out again.
    EXPECT_EQ(settings->value(vostrand::SettingsKeys::accountSignOutPending), std::optional<QVariant>(true));
    // The later steps of the reset still have to run after the failed deletes: the settings are
    // cleared, the local data is erased and the window is asked to close.
    EXPECT_FALSE(world->settings.hasCompletedOnboarding());
    EXPECT_TRUE(world->calls.contains(QStringLiteral("eraseLocalData")));
    EXPECT_GE(closes, 1);
}
