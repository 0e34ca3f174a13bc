#pragma once

#include "TolvaneAccount/signin/TolvaneProviderButtonStyle.h"
#include "TolvaneAccount/signin/TolvaneSignInPhase.h"
#include "Vostrand/account/AccountProvider.h"
#include "Vostrand/account/ConsentConfirmModel.h"
#include "Vostrand/analytics/EventTracker.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class QScreen;
class QWindow;

namespace vostrand {

class Account;
class LocalServicePreparation;
class NetworkReachabilityService;

enum class LoginFirstStep { signIn, consentConfirm };

// The login-first onboarding flow: the sign-in step (native Apple when the platform offers it and a window exists,
// else the browser), both through the account, which records their "auth_*" events; the consent step after a new
// Apple account, then completed().
//
// The account signed in by another way while the sign-in step is up (the settings window's Account tab, a vostrand:
// link, the session restored at launch, or already before the sheet opened) is taken on as a sign-in of the flow's
// own: "sign_in_completed" (without "provider": which button the other way offered is not known here), then the
// consent step or the end. It is taken on once the account has settled (no sign-in or restore running) and in a later
// turn of the event loop, so that the account has applied the whole change and the presenter, which may close the
// sheet on completed(), is not inside the account's notification. While the flow's own sign-in runs, its task alone
// decides: a sign-in it ran is never taken on twice, and one from elsewhere counts only after its own ended without.
// A review of the sheet (Dependencies::reviewing) takes on none of them and records nothing for one: only its own
// buttons complete it, and they sign in anew also over an account that is signed in already.
//
// The phase follows isWorking, the account's isAuthenticating and isRestoring and the local service's start (busy,
// which names the keyring while the account waits for it), reachability (re-read on every flip), the error message,
// then the local service's problem; Retry clears the message and re-reads at once. A sign-in task holds the model
// weakly: a model that goes away while the browser or the Apple sheet is pending is left alone when the task
// resumes. GUI thread.
class LoginFirstFlowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by LoginFirstEnvironment")
    Q_PROPERTY(QString stepName READ stepName NOTIFY stepChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(tolvane::TolvaneSignInPhase signInPhase READ signInPhase NOTIFY signInPhaseChanged)
    Q_PROPERTY(QSizeF stepSize READ stepSize NOTIFY stepChanged)
    Q_PROPERTY(bool hasCancel READ hasCancel NOTIFY hasCancelChanged)
    Q_PROPERTY(vostrand::ConsentConfirmModel* consentModel READ consentModel NOTIFY stepChanged)
    Q_PROPERTY(tolvane::TolvaneProviderButtonStyle style READ style CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QUrl privacyURL READ privacyURL CONSTANT)
    Q_PROPERTY(QUrl termsURL READ termsURL CONSTANT)

public:
    struct Dependencies {
        Account* account = nullptr;                           // lives as long as the process
        NetworkReachabilityService* reachability = nullptr;   // likewise; none counts as online
        // The app's own service on loopback being made ready (busy) or failing (error row); none: nothing to wait for.
        LocalServicePreparation* localService = nullptr;
        // The key window, else the main window; none sends Apple taps to the browser.
        std::function<QWindow*()> window;
        // The main window's screen, else the primary one; none gives the natural size.
        std::function<QScreen*()> screen;
        // What the consent step records with, and the region that pre-ticks its opt-in.
        ConsentConfirmModel::Submit submitConsents;
        std::function<QString()> region;
        QUrl privacyURL;
        QUrl termsURL;
        std::function<void(const QUrl&)> openUrl;
        // "login_screen_shown", "sign_in_completed" and "onboarding_completed"; the sign-in's "auth_*" are the
        // account's.
        EventTracker track {};
        // The sheet is up for a review (a launch that asked for it), not because onboarding is due: a signed-in
        // user is shown it each time, so a session restored or made elsewhere must not end it.
        bool reviewing = false;
    };

    LoginFirstFlowModel(LoginFirstStep initialStep, Dependencies dependencies, QObject* parent = nullptr);
    ~LoginFirstFlowModel() override;

    LoginFirstStep step() const { return m_step; }
    QString stepName() const;
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    tolvane::TolvaneSignInPhase signInPhase() const { return m_phase; }
    QSizeF stepSize() const;
    // A sign-in can be cancelled here; not while the stored session is read, which is no sign-in to cancel, nor
    // while the account waits for the keyring.
    bool hasCancel() const;
    ConsentConfirmModel* consentModel() const { return m_consent; }
    tolvane::TolvaneProviderButtonStyle style() const;
    QColor background() const;
    QUrl privacyURL() const { return m_deps.privacyURL; }
    QUrl termsURL() const { return m_deps.termsURL; }

    // A provider button: "apple", "google" or "email"; ignored while a sign-in runs.
    Q_INVOKABLE void signIn(const QString& provider);
    // The sign-in step came on screen (sheet opened, step changed back): report it once per stay, and cancel any
    // pending browser sign-in.
    Q_INVOKABLE void signInScreenShown();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void openLink(const QUrl& url);
    // Ends the flow: "onboarding_completed", then completed().
    Q_INVOKABLE void routePostAuth();

signals:
    void stepChanged();
    void isWorkingChanged();
    void errorMessageChanged();
    void signInPhaseChanged();
    void hasCancelChanged();
    void completed();

private:
    static QCoro::Task<void> run(QPointer<LoginFirstFlowModel> self, AccountProvider provider);
    // What follows a successful sign-in; no provider for one from elsewhere. May end with the model deleted (the
    // presenter closing the sheet on completed()).
    void afterSignIn(std::optional<AccountProvider> provider);
    // Signed in, with no sign-in or restore of the account under way.
    bool isAccountSettledSignedIn() const;
    void considerSignInFromElsewhere();
    void takeOnSignInFromElsewhere();

    void track(const QString& name, const QVariantMap& properties = {}) const;
    void setStep(LoginFirstStep step);
    void setWorking(bool working);
    void setErrorMessage(std::optional<QString> message);
    void updatePhase();

    Dependencies m_deps;
    LoginFirstStep m_step;
    bool m_isWorking = false;
    std::optional<QString> m_errorMessage;
    bool m_didShowLogin = false;
    bool m_finished = false;
    bool m_takeOnPending = false;
    tolvane::TolvaneSignInPhase m_phase;
    QPointer<ConsentConfirmModel> m_consent;
};

} // namespace vostrand
