/*
 * Drives the model behind the sign-in sheet against a scripted account, a reachability source, the
 * state of the app's own service and an event recorder. A test sets the state of these, makes a
 * flow, taps a button or changes the account behind the flow's back, and then reads the phase, the
 * step, the completed signal and the recorded events. Sign-ins answer within the tap unless the
 * account holds them; changes of the account itself reach the flow's completion through queued
 * calls, which a test has to deliver before it checks. Several tests run a table of cases over one
 * account, so each round resets what the last one left.
 */
#include "LoginFirstFlowTestSupport.h"
#include "Vostrand/account/LocalServicePreparation.h"
#include "support/WaitUntil.h"
#include "Vostrand/account/LoginFirstFlowModel.h"

#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

using namespace vostrand;
using accounttest::FakeAccount;
using accounttest::lastEvent;
using Phase = tolvane::TolvaneSignInPhase;
using Result = vostrand::SignInResult;
using PathStatus = NetworkReachabilityService::PathStatus;

namespace {

// Flows point at these members and their callbacks capture the fixture, so a flow must be gone
// before the fixture is. The tests keep their flows in local variables, which sees to that.
class LoginFirstFlowModelTest : public ::testing::Test {
protected:
    // Wires a flow to the fixture's members. Flows made in one test share the account, the events
    // and the submissions, so what an earlier flow recorded is still there unless the test clears
    // it.
    std::unique_ptr<LoginFirstFlowModel> makeFlow(LoginFirstStep step = LoginFirstStep::signIn, bool reviewing = false)
    {
        LoginFirstFlowModel::Dependencies deps;
        deps.reviewing = reviewing;
        deps.account = &account;
        deps.reachability = &reachability;
        deps.localService = &localService;
        // Reads the flag at the moment the flow asks, so a test can take the window away without
        // building other dependencies.
        deps.window = [this] { return windowPresent ? &window : nullptr; };
        deps.region = [] { return QStringLiteral("US"); };
        // Ends at once and keeps the two values as digits: a ticked box the user did not touch is
        // noted as "1/0".
        deps.submitConsents = [this](bool checked, bool touched) -> QCoro::Task<void> {
            submissions << QString("%1/%2").arg(checked).arg(touched);
            co_return;
        };
        deps.track = events.tracker();
        return std::make_unique<LoginFirstFlowModel>(step, deps);
    }

    // Reports the path as the system would and then delivers the queued calls, so the flow has the
    // new state when this returns. Asking for MetaCall events alone leaves timers and other events
    // where they are.
    void setOnline(bool online)
    {
        reachabilityUpdate(online ? PathStatus::Satisfied : PathStatus::Unsatisfied);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }

    // Runs what the flow left for later: it takes on the account's changes once the account has applied them.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

    FakeAccount account;
    // Has to stand before the reachability service, whose initialiser uses it: members are built
    // in the order of their declaration.
    std::function<void(PathStatus)> reachabilityUpdate;
    NetworkReachabilityService reachability {std::make_unique<accounttest::FakeReachabilitySource>(reachabilityUpdate)};
    LocalServicePreparation localService;
    QWindow window;
    bool windowPresent = true;
    QStringList submissions;
    testsupport::EventRecorder events;
};

} // namespace

// The phases have a rank: busy hides offline, offline hides the error, and ready is what remains.
// A hidden error is kept, not dropped, and shows again when nothing ranks above it.
TEST_F(LoginFirstFlowModelTest, PhaseFollowsWorkAuthenticationReachabilityAndTheError)
{
    auto flow = makeFlow();
    QSignalSpy phases(flow.get(), &LoginFirstFlowModel::signInPhaseChanged);
    EXPECT_EQ(flow->signInPhase(), Phase::ready());

    // The account does not hold this sign-in, so the whole attempt is over when signIn returns and
    // the error can be read on the next line.
    account.browserResult = Result::failed(QStringLiteral("It broke"));
    flow->signIn(QStringLiteral("google"));
    EXPECT_EQ(flow->signInPhase(), Phase::error("It broke"));

    setOnline(false); // a flip alone re-evaluates the phase
    EXPECT_EQ(flow->signInPhase(), Phase::offline());
    account.setAuthenticating(true); // a sign-in from elsewhere
    EXPECT_EQ(flow->signInPhase(), Phase::busy());
    account.setAuthenticating(false);
    EXPECT_EQ(flow->signInPhase(), Phase::offline());

    setOnline(true);
    EXPECT_EQ(flow->signInPhase(), Phase::error("It broke")) << "the error shows again online";
    setOnline(false);
    // Retrying offline clears the hidden error but leaves the phase alone, which is why going
    // online next gives ready and not the old message.
    flow->retry();
    EXPECT_EQ(flow->errorMessage(), std::nullopt);
    EXPECT_EQ(flow->signInPhase(), Phase::offline());
    setOnline(true);
    EXPECT_EQ(flow->signInPhase(), Phase::ready());
    // Busy and error from the sign-in, then offline, busy, offline, error, offline and ready make
    // eight; the retry while offline adds none.
    EXPECT_EQ(phases.size(), 8) << "one signal per change of the phase";
}

// The stored session still being read at launch may sign the user in: the screen waits, then offers the buttons.
TEST_F(LoginFirstFlowModelTest, TheScreenIsBusyWithoutCancelWhileTheStoredSessionIsRestored)
{
    // Set before the flow exists, so the flow has to read the state when it is made and cannot
    // rely on the change signal.
    account.setRestoring(true);
    auto flow = makeFlow();
    EXPECT_EQ(flow->signInPhase(), Phase::busy());
    EXPECT_FALSE(flow->hasCancel()) << "no sign-in runs that could be cancelled";
    account.setRestoring(false);
    EXPECT_EQ(flow->signInPhase(), Phase::ready());
    // A cancel is offered here although no sign-in runs: the answer depends on the account
    // allowing one and on neither a restore nor a keyring wait being in the way.
    EXPECT_TRUE(flow->hasCancel());
}

// While the account waits for the keyring, what waits for the account (the launch restore, a sign-in) says so in its
// busy row and offers no cancel, which could not end a keyring call; nothing else shows it.
TEST_F(LoginFirstFlowModelTest, TheBusyRowNamesTheKeyringWhileTheSheetWaitsForIt)
{
    const Phase namesTheKeyring = Phase::busy(vostrand::Account::waitingForKeyringText);
    struct Case {
        const char* name;
        bool restoring, authenticating, offline;
        Phase phase;
    };
    const Case cases[] = {
        {"restoring", true, false, false, namesTheKeyring},
        {"signing in", false, true, false, namesTheKeyring},
        {"idle", false, false, false, Phase::ready()},
        {"idle offline", false, false, true, Phase::offline()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three states are set in each round, because the account and the reachability service
        // are shared and would otherwise carry over from the case before.
        account.setRestoring(c.restoring);
        account.setAuthenticating(c.authenticating);
        setOnline(!c.offline);
        auto flow = makeFlow();
        QSignalSpy cancels(flow.get(), &LoginFirstFlowModel::hasCancelChanged);
        // Raised after the flow is made, so the phase and the cancel have to follow the account's
        // signal.
        account.setWaitingForKeyring(true);
        EXPECT_EQ(flow->signInPhase(), c.phase);
        // Holds for the idle rows too: the wait takes the cancel away even where the phase does
        // not mention the keyring.
        EXPECT_FALSE(flow->hasCancel());
        // A lower bound, as the number of notifications is not part of the rule; the view needs at
        // least one to ask again.
        EXPECT_GE(cancels.size(), 1) << "the cancel is asked again";
        account.setWaitingForKeyring(false);
        // With the keyring out of the way the launch restore still offers no cancel, while the
        // other three rows get theirs back.
        EXPECT_EQ(flow->hasCancel(), !c.restoring) << "the keyring answered";
        if (c.restoring || c.authenticating) {
            EXPECT_EQ(flow->signInPhase(), Phase::busy());
        }
    }
}

// The app's own service: busy while it starts (taps ignored), its problem as the error row until a sign-in of the
// user's own says more.
TEST_F(LoginFirstFlowModelTest, TheLocalServiceStartIsBusyAndItsProblemIsTheErrorRow)
{
    // Busy from the start of the flow, and a tap in this state is dropped, not kept for later: no
    // provider reaches the account.
    localService.setPreparing(true);
    auto flow = makeFlow();
    EXPECT_EQ(flow->signInPhase(), Phase::busy());
    flow->signIn(QStringLiteral("google"));
    EXPECT_TRUE(account.browserProviders.isEmpty()) << "no sign-in while the service starts";

    const QString held = QStringLiteral("Another program is using 127.0.0.1:27390.");
    // The problem is set before the preparation ends, so the result is in place when the flow
    // learns that the wait is over.
    localService.setProblem(held);
    localService.setPreparing(false);
    EXPECT_EQ(flow->signInPhase(), Phase::error(held));
    // The service's problem ranks like a sign-in error: offline hides it.
    setOnline(false);
    EXPECT_EQ(flow->signInPhase(), Phase::offline());
    setOnline(true);

    // A sign-in asks for the service first; while the starter checks, the sheet is busy, and a start that fails
    // again keeps its sentence and signs in nowhere.
    QString nextProblem = QStringLiteral("Vostrand's sign-in service could not be started.");
    // Plays the starter. It turns busy within the request, which lets the test see the busy phase
    // right after the tap, and gives its result in a later turn of the event loop. The text is
    // captured by reference and read in that later turn, so setting it before a tap chooses the
    // outcome: a sentence for a failed start, empty for a good one.
    QObject::connect(&localService, &vostrand::LocalServicePreparation::readyRequested, &localService, [&] {
        localService.setPreparing(true);
        localService.setProblem({});
        QMetaObject::invokeMethod(&localService, [&] {
            localService.setProblem(nextProblem);
            localService.setPreparing(false);
        }, Qt::QueuedConnection);
    });
    flow->signIn(QStringLiteral("google"));
    EXPECT_EQ(flow->signInPhase(), Phase::busy());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !localService.isPreparing(); }, 5000));
    EXPECT_EQ(flow->signInPhase(), Phase::error(nextProblem));
    // The failed start ends the tap before the account is asked for anything.
    EXPECT_TRUE(account.browserProviders.isEmpty());

    // Ready this time: the sign-in goes on, and its own failure is what the sheet says.
    nextProblem.clear();
    account.browserResult = Result::failed(QStringLiteral("Sign-in failed: it broke"));
    flow->signIn(QStringLiteral("google"));
    // Waits in two steps: first for the account to be asked, which happens after the service is
    // ready, then for the phase to leave busy, which shows that the attempt has ended.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !account.browserProviders.isEmpty(); }, 5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return flow->signInPhase() != Phase::busy(); }, 5000));
    EXPECT_EQ(flow->signInPhase(), Phase::error("Sign-in failed: it broke"));
    // The service has no problem left by now, so clearing the sign-in's own error is enough to get
    // back to ready.
    flow->retry();
    EXPECT_EQ(flow->signInPhase(), Phase::ready());
}

// The fake answers success without changing its account ID, so the completion seen here comes from
// the result of the sign-in and not from the account's change. The new-user flag is unset, so a
// success finishes without the consent step.
TEST_F(LoginFirstFlowModelTest, BrowserOutcomesSetTheErrorOrFinish)
{
    struct Case {
        Result result;
        // Empty for a cancel as well as for a success: a user who backs out gets no message.
        std::optional<QString> error;
        bool completes;
    };
    const Case cases[] = {
        {Result::failed(QStringLiteral("Sign-in didn't complete. Please try again.")),
         QStringLiteral("Sign-in didn't complete. Please try again."), false},
        {Result::cancelled(), std::nullopt, false},
        {Result::success(), std::nullopt, true},
    };
    // A new flow for each case, since one that has completed does not complete again. The account
    // is shared, which is why its list holds three entries after the loop.
    for (const auto& c : cases) {
        events.clear();
        auto flow = makeFlow();
        QSignalSpy completed(flow.get(), &LoginFirstFlowModel::completed);
        account.browserResult = c.result;
        flow->signIn(QStringLiteral("email"));
        EXPECT_EQ(flow->errorMessage(), c.error);
        EXPECT_FALSE(flow->isWorking());
        EXPECT_EQ(completed.size(), c.completes ? 1 : 0);
        if (c.completes) {
            EXPECT_EQ(events.names(), (QStringList {"sign_in_completed", "onboarding_completed"}));
            EXPECT_EQ(lastEvent(events, "sign_in_completed")->properties.value("provider"), "email");
            EXPECT_EQ(lastEvent(events, "onboarding_completed")->properties.value("method"), "login_first");
        } else {
            EXPECT_TRUE(events.names().isEmpty());
        }
    }
    EXPECT_EQ(account.browserProviders, (QStringList {"email", "email", "email"}));
}

TEST_F(LoginFirstFlowModelTest, AppleWithoutNativeSupportOrWindowGoesToTheBrowserWithoutNativeEvents)
{
    // Either lack is enough by itself: the first pair has a window but no native support, the
    // second has the support but no window to put the sheet on.
    for (const auto& [available, window] : {std::pair {false, true}, std::pair {true, false}}) {
        events.clear();
        account.appleAvailable = available;
        windowPresent = window;
        auto flow = makeFlow();
        flow->signIn(QStringLiteral("apple"));
        EXPECT_EQ(account.appleCalls, 0);
        // Taking the entry out leaves the list empty for the next pair.
        EXPECT_EQ(account.browserProviders.takeLast(), "apple");
        EXPECT_FALSE(events.names().contains("auth_started"));
    }
}

// The account records the native sheet's "auth_*" events (its own tests check them); the flow only routes.
TEST_F(LoginFirstFlowModelTest, NativeAppleCancelFailAndSuccess)
{
    account.appleAvailable = true;

    // Cancelled: no message, no browser.
    account.appleResult = Result::cancelled();
    auto flow = makeFlow();
    flow->signIn(QStringLiteral("apple"));
    EXPECT_EQ(account.appleCalls, 1);
    EXPECT_TRUE(events.names().isEmpty());
    EXPECT_TRUE(account.browserProviders.isEmpty());
    EXPECT_EQ(flow->signInPhase(), Phase::ready());
    EXPECT_FALSE(flow->isWorking());

    // Failed: on in the browser with apple, whose outcome counts.
    account.appleResult = Result::failed(QStringLiteral("server down"));
    // The native failure is not shown: the browser attempt that follows decides. Its cancel leaves
    // no message, so "server down" must not turn up as the error.
    account.browserResult = Result::cancelled();
    flow->signIn(QStringLiteral("apple"));
    EXPECT_EQ(account.appleCalls, 2);
    EXPECT_TRUE(events.names().isEmpty());
    EXPECT_EQ(account.browserProviders, QStringList {"apple"});
    EXPECT_EQ(flow->errorMessage(), std::nullopt);
    EXPECT_FALSE(flow->isWorking());

    // Success for a new account: the consent step; for an existing one: finished.
    for (const bool isNew : {true, false}) {
        events.clear();
        account.appleResult = Result::success();
        // The fake clears the new-user flag at the start of each native attempt and sets it to
        // this value on success, so the flow has to read it after the sign-in has ended.
        account.newUserAfterApple = isNew;
        auto fresh = makeFlow();
        QSignalSpy completed(fresh.get(), &LoginFirstFlowModel::completed);
        fresh->signIn(QStringLiteral("apple"));
        // The one entry is still that of the failed attempt above.
        EXPECT_EQ(account.browserProviders, QStringList {"apple"}) << "no browser after a native sign-in";
        EXPECT_EQ(fresh->step(), isNew ? LoginFirstStep::consentConfirm : LoginFirstStep::signIn);
        EXPECT_EQ(completed.size(), isNew ? 0 : 1);
        EXPECT_EQ(fresh->consentModel() != nullptr, isNew);
        EXPECT_EQ(lastEvent(events, "sign_in_completed")->properties.value("provider"), "apple");
        if (isNew) {
            // For a new account the onboarding counts as finished after the consent step, not
            // after the sign-in, so its event is absent until Continue has been handled.
            EXPECT_EQ(events.names(), QStringList {"sign_in_completed"});
            EXPECT_TRUE(fresh->consentModel()->marketingChecked()) << "the US region pre-ticks the box";
            fresh->consentModel()->continueTapped();
            QCoreApplication::processEvents();
            // Ticked by the region and not touched by the user.
            EXPECT_EQ(submissions, QStringList {"1/0"});
            EXPECT_EQ(completed.size(), 1);
        }
        EXPECT_EQ(lastEvent(events, "onboarding_completed")->properties.value("method"), "login_first");
    }
}

TEST_F(LoginFirstFlowModelTest, TheBrowserStepShowsConsentOnlyByTheManagersFlag)
{
    // A browser sign-in in the fake leaves the flag as it is, so this value is what the flow finds
    // afterwards and what sends it to the consent step.
    account.newUser = true; // left by an earlier native sign-in
    auto flow = makeFlow();
    flow->signIn(QStringLiteral("google"));
    EXPECT_EQ(flow->step(), LoginFirstStep::consentConfirm);
}

TEST_F(LoginFirstFlowModelTest, ASecondTapWhileASignInRunsIsIgnored)
{
    // Keeps the first sign-in suspended in the account, so the next taps meet a flow that is still
    // working.
    account.holdSignIns = true;
    auto flow = makeFlow();
    flow->signIn(QStringLiteral("google"));
    EXPECT_TRUE(flow->isWorking());
    EXPECT_EQ(flow->signInPhase(), Phase::busy());
    flow->signIn(QStringLiteral("email"));
    // Native Apple is off by default in the fake, so this tap too would show up among the browser
    // providers if it got through.
    flow->signIn(QStringLiteral("apple"));
    EXPECT_EQ(account.browserProviders, QStringList {"google"});

    account.release();
    EXPECT_FALSE(flow->isWorking());

    account.setAuthenticating(true); // a sign-in from the settings window
    flow->signIn(QStringLiteral("email"));
    EXPECT_EQ(account.browserProviders, QStringList {"google"});
    flow->signIn(QStringLiteral("github")); // not a provider
    EXPECT_EQ(account.browserProviders, QStringList {"google"});
}

// The event is counted once per flow, whereas the cancel goes out each time the screen is shown,
// so that a sign-in left open in the browser cannot finish behind a fresh screen.
TEST_F(LoginFirstFlowModelTest, ScreenShownReportsOncePerStayAndCancelsEachTime)
{
    auto flow = makeFlow();
    flow->signInScreenShown();
    flow->signInScreenShown();
    EXPECT_EQ(events.names(), QStringList {"login_screen_shown"});
    EXPECT_EQ(account.cancels, 2);

    // With an account that allows no cancel the call is left out altogether, and the button goes
    // with it.
    account.cancellable = false;
    flow->signInScreenShown();
    EXPECT_EQ(account.cancels, 2) << "nothing to cancel with the account off";
    EXPECT_FALSE(flow->hasCancel());
}

TEST_F(LoginFirstFlowModelTest, ShowingTheScreenAgainCancelsAPendingBrowserFlow)
{
    account.holdSignIns = true;
    auto flow = makeFlow();
    flow->signInScreenShown();
    flow->signIn(QStringLiteral("google"));
    flow->signInScreenShown();
    EXPECT_EQ(account.cancels, 2);
    // The fake's cancel just counts, so the outcome is scripted by hand. It takes effect although
    // the sign-in has begun, because the result is read after the hold ends.
    account.browserResult = Result::cancelled();
    account.release();
    EXPECT_EQ(flow->errorMessage(), std::nullopt) << "a cancelled browser sign-in shows nothing";
    EXPECT_EQ(events.names(), QStringList {"login_screen_shown"});
}

TEST_F(LoginFirstFlowModelTest, AFlowGoneWhileTheBrowserIsOpenIsLeftAlone)
{
    account.holdSignIns = true;
    auto flow = makeFlow();
    flow->signIn(QStringLiteral("google"));
    // Destroys the flow while its sign-in is suspended in the account, which lives on in the
    // fixture.
    flow.reset();
    account.release(); // must not touch the deleted flow
    // The held sign-in answers with success, so a flow that still went on would have recorded its
    // events here.
    EXPECT_TRUE(events.names().isEmpty());
}

TEST_F(LoginFirstFlowModelTest, BothStepsUseTheSignInSizeAndNoScreenGivesTheNaturalOne)
{
    // Opened on the consent step, the flow has its consent model from the start, without a sign-in
    // before it.
    auto flow = makeFlow(LoginFirstStep::consentConfirm);
    EXPECT_EQ(flow->stepSize(), QSizeF(520, 640));
    EXPECT_EQ(flow->stepName(), "consentConfirm");
    EXPECT_NE(flow->consentModel(), nullptr);
}

// The account signed in by another way while the sheet shows its sign-in step (the Account tab, a vostrand: link,
// the stored session): the sheet is done as after a sign-in of its own, once, and not before the account settled. A
// review of the sheet is shown to a signed-in user on purpose: none of these ends it, and its own button still signs
// in and completes it.
TEST_F(LoginFirstFlowModelTest, ASignInFromElsewhereCompletesTheFlowOnceButNeverAReview)
{
    struct Case {
        const char* name;
        // Runs before the flow is made, so the flow meets this state at its construction and gets
        // no signal for it.
        std::function<void()> beforeTheSheet;
        std::function<void()> signIn;
        std::function<void()> settles; // none: settled at once
        bool reviewing = false;
    };
    // The ID is there while the account still says it is authenticating; the sheet must not close
    // in between.
    const auto tab = [this] {
        account.setAuthenticating(true);
        account.signIn(QStringLiteral("ta_tab"), QStringLiteral("tab@example.com"));
    };
    const auto tabSettles = [this] { account.setAuthenticating(false); };
    const auto restoring = [this] { account.setRestoring(true); };
    const auto restored = [this] { account.signIn(QStringLiteral("ta_restored"), QStringLiteral("restored@example.com")); };
    const auto restoreSettles = [this] { account.setRestoring(false); };
    const auto link = [this] { account.signIn(QStringLiteral("ta_link"), QStringLiteral("link@example.com")); };
    const auto before = [this] { account.signIn(QStringLiteral("ta_before"), QStringLiteral("before@example.com")); };
    const auto nothing = [] {};
    // Each case ends with authenticating and restoring switched off again. A new case has to do
    // the same, or the next one starts busy.
    const Case cases[] = {
        {"the Account tab", nothing, tab, tabSettles},
        {"the session restored at launch", restoring, restored, restoreSettles},
        {"a vostrand: link", nothing, link, nullptr},
        {"signed in before the sheet opened", before, nothing, nullptr},
        {"a review, signed in by the session restored at launch, then the Account tab and a link", restoring,
         [&] {
             restored();
             restoreSettles();
             tab();
             tabSettles();
             link();
         },
         nullptr, true},
        {"a review opened over a signed-in account", before, nothing, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Signing out first makes the next sign-in a change: the fake notifies when the ID or the
        // display text differs, not on each call.
        account.signIn({}, {});
        account.browserProviders.clear();
        events.clear();
        c.beforeTheSheet();
        auto flow = makeFlow(LoginFirstStep::signIn, c.reviewing);
        // Attached after the flow is made. For an account that was signed in before, the
        // completion has to come from a queued call and not from the constructor, or this spy
        // would miss it.
        QSignalSpy completed(flow.get(), &LoginFirstFlowModel::completed);
        c.signIn();
        settle();
        if (c.settles) {
            EXPECT_EQ(completed.size(), 0) << "not while the account is still signing in or restoring";
            c.settles();
            settle();
        }
        if (c.reviewing) {
            EXPECT_EQ(completed.size(), 0);
            EXPECT_TRUE(events.names().isEmpty()) << "nothing recorded for a sign-in the review did not make";
            EXPECT_EQ(flow->signInPhase(), Phase::ready()) << "the buttons are offered";
            // Only its own buttons end a review, and they sign in although an account is signed in.
            flow->signIn(QStringLiteral("email"));
            // A review goes through the browser even with an account signed in; outside a review
            // the same state ends the sheet without asking any provider.
            EXPECT_EQ(account.browserProviders, QStringList {"email"});
            EXPECT_EQ(completed.size(), 1);
            // Fatal, because the next line follows the pointer to the recorded event.
            ASSERT_EQ(events.names(), (QStringList {"sign_in_completed", "onboarding_completed"}));
            EXPECT_EQ(lastEvent(events, "sign_in_completed")->properties.value("provider"), "email");
            continue;
        }
        EXPECT_EQ(completed.size(), 1);
        // A change to yet another account after the end must not complete the flow or record its
        // events a second time.
        account.signIn(QStringLiteral("ta_other"), QStringLiteral("other@example.com"));
        settle();
        EXPECT_EQ(completed.size(), 1) << "a flow completes once";
        ASSERT_EQ(events.names(), (QStringList {"sign_in_completed", "onboarding_completed"}));
        EXPECT_FALSE(lastEvent(events, "sign_in_completed")->properties.contains("provider"))
            << "which button the other way offered is not known here";
        EXPECT_EQ(lastEvent(events, "onboarding_completed")->properties.value("method"), "login_first");
        EXPECT_TRUE(account.browserProviders.isEmpty());
    }
}

// The flow's own sign-in is taken on by its own task, whose outcome comes after the account has applied it; a sign-in
// from elsewhere while its own runs counts once that ends without one.
TEST_F(LoginFirstFlowModelTest, TheFlowsOwnSignInIsTakenOnOnceAndElsewhereOnlyAfterIt)
{
    struct Case {
        const char* name;
        const char* provider;
        bool nativeApple;
        // Given to both the native and the browser sign-in; the provider and the native flag
        // decide which one is used.
        Result outcome;
        LoginFirstStep step;
        QStringList events;
        // Left invalid where the event carries no provider, that is, where the sign-in that
        // counted was made elsewhere.
        QVariant providerProperty;
    };
    const Case cases[] = {
        {"own browser sign-in", "email", false, Result::success(), LoginFirstStep::signIn,
         {"sign_in_completed", "onboarding_completed"}, QStringLiteral("email")},
        {"own Apple sign-in of a new account", "apple", true, Result::success(), LoginFirstStep::consentConfirm,
         {"sign_in_completed"}, QStringLiteral("apple")},
        {"own sign-in cancelled, signed in elsewhere meanwhile", "google", false, Result::cancelled(),
         LoginFirstStep::signIn, {"sign_in_completed", "onboarding_completed"}, QVariant()},
        {"own sign-in failed, signed in elsewhere meanwhile", "google", false, Result::failed(QStringLiteral("no")),
         LoginFirstStep::signIn, {"sign_in_completed", "onboarding_completed"}, QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account.signIn({}, {});
        // The Apple case leaves this flag set and a browser sign-in does not clear it, so it has
        // to be taken back by hand.
        account.newUser.reset();
        events.clear();
        account.holdSignIns = true;
        account.appleAvailable = c.nativeApple;
        account.appleResult = c.outcome;
        account.newUserAfterApple = true;
        account.browserResult = c.outcome;
        auto flow = makeFlow();
        QSignalSpy completed(flow.get(), &LoginFirstFlowModel::completed);
        flow->signIn(QString::fromLatin1(c.provider));
        ASSERT_TRUE(flow->isWorking());

        // The account applies the new state before the sign-in it ran answers.
        account.signIn(QStringLiteral("ta_1"), QStringLiteral("one@example.com"));
        settle();
        // Two things could complete the flow at this point, the account's new ID and its own
        // pending sign-in; it waits for the second, so that the event can name the provider.
        EXPECT_EQ(completed.size(), 0) << "the flow's own sign-in is still under way";
        // Now the outcome decides. Success is taken on with its provider. After a cancel or a
        // failure the flow looks at the account, finds it signed in as "ta_1" and completes
        // without a provider.
        account.release();
        settle();
        EXPECT_FALSE(flow->isWorking());
        EXPECT_EQ(flow->step(), c.step);
        EXPECT_EQ(completed.size(), c.events.contains("onboarding_completed") ? 1 : 0);
        // Compares the full list, so a sign-in counted both for the account's change and for the
        // flow's own result would show up as a repeated event.
        ASSERT_EQ(events.names(), c.events);
        EXPECT_EQ(lastEvent(events, "sign_in_completed")->properties.value("provider"), c.providerProperty);
    }
}

// Not on the sign-in step, or still asking for the app's own service when the account signs in elsewhere.
TEST_F(LoginFirstFlowModelTest, ASignInFromElsewhereOffTheSignInStepChangesNothingAndOpensNoBrowser)
{
    auto consent = makeFlow(LoginFirstStep::consentConfirm);
    QSignalSpy consentCompleted(consent.get(), &LoginFirstFlowModel::completed);
    account.signIn(QStringLiteral("ta_1"), QStringLiteral("one@example.com"));
    settle();
    EXPECT_EQ(consent->step(), LoginFirstStep::consentConfirm);
    EXPECT_EQ(consentCompleted.size(), 0);
    EXPECT_TRUE(events.names().isEmpty());
    // Removed so that the second half has one flow listening to the account.
    consent.reset();

    // A tap waits for the app's own service; the account signs in meanwhile: no browser opens for a second sign-in.
    account.signIn({}, {});
    // This starter begins and does not end by itself: the tap stays waiting until the test clears
    // the preparation.
    QObject::connect(&localService, &vostrand::LocalServicePreparation::readyRequested, &localService,
                     [this] { localService.setPreparing(true); });
    auto flow = makeFlow();
    QSignalSpy completed(flow.get(), &LoginFirstFlowModel::completed);
    flow->signIn(QStringLiteral("email"));
    account.signIn(QStringLiteral("ta_2"), QStringLiteral("two@example.com"));
    settle();
    // The account is signed in, but the tap still waits for the service, and the flow does not
    // finish while it is working.
    EXPECT_EQ(completed.size(), 0);
    // Lets the waiting tap go on. It finds the account signed in, gives up its own browser
    // sign-in, and the flow completes once for the sign-in made elsewhere.
    localService.setPreparing(false);
    settle();
    EXPECT_TRUE(account.browserProviders.isEmpty());
    EXPECT_FALSE(flow->isWorking());
    EXPECT_EQ(completed.size(), 1);
    EXPECT_EQ(events.names(), (QStringList {"sign_in_completed", "onboarding_completed"}));
}
