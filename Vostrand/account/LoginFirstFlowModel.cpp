/*
 * Takes the onboarding sheet from a provider button to the end of onboarding. signIn() sets the
 * working flag, waits for the local service if there is one and starts run(), which uses the
 * native Apple sheet or the browser and passes a success to afterSignIn(); that leads to the
 * consent step or straight to routePostAuth(). A sign-in made elsewhere joins at afterSignIn()
 * through a queued check. updatePhase() derives what the buttons show from the account, network,
 * service and error state, so a change to any of these has to lead there.
 */
#include "Vostrand/account/LoginFirstFlowModel.h"

#include "Platform/RawValueEnum.h"
#include "TolvaneAccount/signin/SignInWindowSizing.h"
#include "Vostrand/account/Account.h"
#include "Vostrand/account/LocalServicePreparation.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/core/NetworkReachabilityService.h"
#include "Vostrand/core/ThemeColor.h"

namespace vostrand {

LoginFirstFlowModel::LoginFirstFlowModel(LoginFirstStep initialStep, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_step(initialStep)
{
    if (m_deps.account) {
        connect(m_deps.account, &Account::isAuthenticatingChanged, this, &LoginFirstFlowModel::updatePhase);
        connect(m_deps.account, &Account::isRestoringChanged, this, &LoginFirstFlowModel::updatePhase);
        connect(m_deps.account, &Account::isRestoringChanged, this, &LoginFirstFlowModel::hasCancelChanged);
        connect(m_deps.account, &Account::isWaitingForKeyringChanged, this, &LoginFirstFlowModel::updatePhase);
        connect(m_deps.account, &Account::isWaitingForKeyringChanged, this, &LoginFirstFlowModel::hasCancelChanged);
        // Three signals, because a sign-in counts only when there is an ID and neither flag is
        // set, and any of the three may be the last to change.
        for (const auto change : {&Account::tolvaneAccountIDChanged, &Account::isAuthenticatingChanged,
                                  &Account::isRestoringChanged})
            connect(m_deps.account, change, this, &LoginFirstFlowModel::considerSignInFromElsewhere);
    }
    if (m_deps.reachability)
        connect(m_deps.reachability, &NetworkReachabilityService::isOnlineChanged, this,
                &LoginFirstFlowModel::updatePhase);
    if (m_deps.localService)
        connect(m_deps.localService, &LocalServicePreparation::changed, this, &LoginFirstFlowModel::updatePhase);
    m_phase = {};
    updatePhase();
    if (m_step == LoginFirstStep::consentConfirm)
        setStep(LoginFirstStep::consentConfirm); // makes the consent model
    // Only queues the check, so completed() cannot go out before the constructor has returned and
    // the maker has had a chance to connect.
    considerSignInFromElsewhere(); // signed in before the sheet opened
}

LoginFirstFlowModel::~LoginFirstFlowModel() = default;

QString LoginFirstFlowModel::stepName() const
{
    return m_step == LoginFirstStep::signIn ? QStringLiteral("signIn") : QStringLiteral("consentConfirm");
}

QSizeF LoginFirstFlowModel::stepSize() const
{
    // Both steps use the sign-in size.
    const QScreen* screen = m_deps.screen ? m_deps.screen() : nullptr;
    return tolvane::SignInWindowSizing::preferredWindowSize(screen, tolvane::SignInWindowSizing::WindowStep::signIn);
}

bool LoginFirstFlowModel::hasCancel() const
{
    // Nor while the keyring holds the sign-in: a cancel cannot end a keyring call, so it would do nothing.
    return m_deps.account && m_deps.account->canCancelSignIn() && !m_deps.account->isRestoring()
        && !m_deps.account->isWaitingForKeyring();
}

tolvane::TolvaneProviderButtonStyle LoginFirstFlowModel::style() const
{
    return tolvane::TolvaneProviderButtonStyle::dark(ThemeColor::vostrandCyan().dark);
}

QColor LoginFirstFlowModel::background() const
{
    return ThemeColor::vostrandBg().dark;
}

void LoginFirstFlowModel::track(const QString& name, const QVariantMap& properties) const
{
    if (m_deps.track)
        m_deps.track(name, properties);
}

void LoginFirstFlowModel::setStep(LoginFirstStep step)
{
    // Staying on the consent step also counts as a change while its model is missing, which is the
    // case when the flow starts there and the constructor has already set m_step.
    const bool changed = step != m_step || (step == LoginFirstStep::consentConfirm && !m_consent);
    m_step = step;
    if (step != LoginFirstStep::signIn) {
        // Leaving the sign-in step re-arms the event, so showing that screen again would track it
        // again.
        m_didShowLogin = false;
        // Made once and kept, so entering the step again leaves the tick as the user set it.
        if (!m_consent) {
            m_consent = new ConsentConfirmModel(m_deps.region ? m_deps.region() : QString(), m_deps.termsURL,
                                                m_deps.privacyURL, m_deps.submitConsents, this);
            connect(m_consent, &ConsentConfirmModel::continued, this, &LoginFirstFlowModel::routePostAuth);
            connect(m_consent, &ConsentConfirmModel::linkActivated, this, &LoginFirstFlowModel::openLink);
        }
    }
    if (changed)
        emit stepChanged();
}

void LoginFirstFlowModel::setWorking(bool working)
{
    if (working == m_isWorking)
        return;
    m_isWorking = working;
    emit isWorkingChanged();
    updatePhase();
    // While working, takeOnSignInFromElsewhere() turns down whatever it finds, so a sign-in that
    // arrived in the meantime is looked at again now.
    if (!working)
        considerSignInFromElsewhere();
}

void LoginFirstFlowModel::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
    updatePhase();
}

void LoginFirstFlowModel::updatePhase()
{
    tolvane::TolvaneSignInPhase phase;
    // The first match wins. With the network down and an error message set, the phase is offline,
    // and the error shows again once the network is back. With no match the phase stays at its
    // default.
    if (m_isWorking || (m_deps.account && (m_deps.account->isAuthenticating() || m_deps.account->isRestoring()))
        || (m_deps.localService && m_deps.localService->isPreparing())) {
        // The buttons wait: when it is for the keyring, the busy row says so instead of "Signing in".
        phase = m_deps.account && m_deps.account->isWaitingForKeyring()
            ? tolvane::TolvaneSignInPhase::busy(Account::waitingForKeyringText)
            : tolvane::TolvaneSignInPhase::busy();
    } else if (m_deps.reachability && !m_deps.reachability->isOnline()) {
        phase = tolvane::TolvaneSignInPhase::offline();
    } else if (m_errorMessage) {
        phase = tolvane::TolvaneSignInPhase::error(*m_errorMessage);
    } else if (m_deps.localService && !m_deps.localService->problem().isEmpty()) {
        phase = tolvane::TolvaneSignInPhase::error(m_deps.localService->problem());
    }
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit signInPhaseChanged();
}

void LoginFirstFlowModel::signInScreenShown()
{
    if (m_step != LoginFirstStep::signIn)
        return;
    if (!m_didShowLogin) {
        m_didShowLogin = true;
        track(AnalyticsEvents::kLoginScreenShown);
    }
    // Ends a sign-in still under way when the screen appears; nothing happens when hasCancel() is
    // false.
    cancel();
}

void LoginFirstFlowModel::retry()
{
    // Drops only the flow's own message. A problem of the local service stays, and updatePhase()
    // then shows that one.
    setErrorMessage(std::nullopt);
    updatePhase();
}

void LoginFirstFlowModel::cancel()
{
    if (hasCancel())
        m_deps.account->cancelSignIn();
}

void LoginFirstFlowModel::openLink(const QUrl& url)
{
    if (m_deps.openUrl)
        m_deps.openUrl(url);
}

void LoginFirstFlowModel::routePostAuth()
{
    // Set before anything goes out, because it is what stops a later take-on. Without it, the
    // setWorking(false) at the end of run() would find the account signed in and complete the
    // onboarding a second time.
    m_finished = true;
    track(AnalyticsEvents::kOnboardingCompleted, {{QStringLiteral("method"), QStringLiteral("login_first")}});
    emit completed();
}

void LoginFirstFlowModel::signIn(const QString& providerName)
{
    const auto provider = platform::fromRawValue<AccountProvider>(providerName);
    if (!provider || !m_deps.account)
        return;
    // A tap during a sign-in, this flow's or one started elsewhere, is dropped before the error
    // message is touched.
    if (m_isWorking || m_deps.account->isAuthenticating())
        return;
    if (m_deps.localService && m_deps.localService->isPreparing())
        return;
    setErrorMessage(std::nullopt);
    // Set before the service is asked for, so that the wait for it already shows as busy and
    // blocks a second tap. Each way on from here has to end in setWorking(false), or the buttons
    // stay blocked.
    setWorking(true);
    if (m_deps.localService) {
        // A sign-in needs the app's own service: it is checked, and started again when it went away, first.
        m_deps.localService->whenReady(this, [this, provider = *provider](bool ready) {
            // Not ready: the sheet shows the service's problem. Signed in elsewhere meanwhile: no second sign-in, and
            // the end of this one takes that one on; a review takes on nothing, so its sign-in goes on.
            if (!ready || (!m_deps.reviewing && !m_deps.account->tolvaneAccountID().isEmpty())) {
                setWorking(false);
                return;
            }
            run(QPointer<LoginFirstFlowModel>(this), provider);
        });
        return;
    }
    run(QPointer<LoginFirstFlowModel>(this), *provider); // runs on by itself
}

// Holds the model weakly, since it may be deleted while a sign-in is pending. It is tested again
// after each co_await and after afterSignIn(), whose completed() signal may lead to the sheet
// being closed.
QCoro::Task<void> LoginFirstFlowModel::run(QPointer<LoginFirstFlowModel> self, AccountProvider provider)
{
    Account* account = self->m_deps.account;
    // Stays true when the native sheet is not used or fails. A success or a dismissal there turns
    // it off, so a user who cancelled is not sent on to the browser.
    bool viaBrowser = true;
    QWindow* window = nullptr;
    if (provider == AccountProvider::apple && account->isNativeAppleAvailable() && self->m_deps.window)
        window = self->m_deps.window();
    if (window) {
        auto apple = account->signInWithApple(window);
        const SignInResult result = co_await apple;
        if (!self)
            co_return;
        switch (result.kind()) {
        case SignInResult::Kind::cancelled:
            viaBrowser = false;
            break;
        case SignInResult::Kind::failed: // on in the browser with the same provider
            break;
        case SignInResult::Kind::success:
            viaBrowser = false;
            self->afterSignIn(provider);
            if (!self)
                co_return;
            break;
        }
    }
    if (viaBrowser) {
        auto browser = account->beginSignIn(provider);
        const SignInResult result = co_await browser;
        if (!self)
            co_return;
        switch (result.kind()) {
        case SignInResult::Kind::failed:
            // Not visible yet: m_isWorking still keeps the phase busy, and the setWorking(false)
            // below brings the message out.
            self->setErrorMessage(result.message());
            break;
        case SignInResult::Kind::cancelled:
            break;
        case SignInResult::Kind::success:
            self->afterSignIn(provider);
            if (!self)
                co_return;
            break;
        }
    }
    // After a move to the consent step this queues a take-on check too, which then stops because
    // the step is no longer signIn.
    if (self)
        self->setWorking(false);
}

void LoginFirstFlowModel::afterSignIn(std::optional<AccountProvider> provider)
{
    QVariantMap properties;
    // A sign-in from elsewhere comes without a provider, and its event then goes out without that
    // property.
    if (provider)
        properties.insert(QStringLiteral("provider"), platform::rawValue(*provider));
    track(AnalyticsEvents::kSignInCompleted, properties);
    // The answer may be missing. Only a definite true asks for the consents; false and none both
    // finish the onboarding here.
    if (m_deps.account->lastAppleSignInIsNewUser() == true) {
        setStep(LoginFirstStep::consentConfirm);
        setErrorMessage(std::nullopt);
    } else {
        routePostAuth();
    }
}

bool LoginFirstFlowModel::isAccountSettledSignedIn() const
{
    const Account* account = m_deps.account;
    return account && !account->tolvaneAccountID().isEmpty() && !account->isAuthenticating()
        && !account->isRestoring();
}

void LoginFirstFlowModel::considerSignInFromElsewhere()
{
    if (m_takeOnPending || m_finished || m_deps.reviewing)
        return;
    // Folds a burst of signals into one check: when the ID and both flags change in one go, a
    // single call is queued. It runs from the event loop, after the handlers of those signals, and
    // so sees the state they left.
    m_takeOnPending = true;
    QMetaObject::invokeMethod(this, &LoginFirstFlowModel::takeOnSignInFromElsewhere, Qt::QueuedConnection);
}

void LoginFirstFlowModel::takeOnSignInFromElsewhere()
{
    // Cleared first, so that a change from here on can queue another check.
    m_takeOnPending = false;
    // Tested now and not when queued, as a tap may have started a sign-in or the step may have
    // changed in between. A check turned down for m_isWorking is made up for by setWorking(false).
    if (m_finished || m_step != LoginFirstStep::signIn || m_isWorking || !isAccountSettledSignedIn())
        return;
    afterSignIn(std::nullopt);
}

} // namespace vostrand
