#pragma once

#include "Platform/HttpTransport.h"
#include "Platform/OneShotTimer.h"
#include "TolvaneAccount/session/BrowserLauncher.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "TolvaneAccount/signin/TolvaneAccountManager.h"
#include "Vostrand/account/Account.h"
#include "Vostrand/account/AccountAnalytics.h"
#include "Vostrand/account/KeyringWatch.h"
#include "Vostrand/diagnostics/LogLevel.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace vostrand {

class SettingsStore;

// The application's account and its owner of the account library. It builds the library's configuration once and
// the one account manager from it, and over that manager offers the observable view (who is signed in, whether a
// sign-in runs) and the actions the windows start: the browser and native Apple sign-ins answered with a
// SignInResult, sign-out, the full local reset, and the signed-in session's token with proofs of the device key. It
// mirrors the manager's state synchronously in its observer, keeps the analytics identity in step, and is the one
// place that records the sign-ins' "auth_*" events and "auth" log lines, none of which carries a token, code or
// callback URL.
//
// Account off: an empty authorization or identity URL turns the account off; nothing is sent and sign-in is refused.
// A URL that is set but not an http(s) URL with a host stops the process at start.
//
// Started once, right after construction: the launch then restores the stored session, or signs out when an
// earlier sign-out could not delete it (the settings keep that pending until a delete succeeds). isRestoring holds
// until that launch step has finished; the keyring answers it off the GUI thread, however long it takes. A keyring
// call left unanswered past keyringAnswerLimit turns isWaitingForKeyring on (and logs it) until the keyring answers.
// GUI thread only; created once by the composition root and kept for the life of the process.
class AccountSessionService final : public Account {
    Q_OBJECT

public:
    // The window a sign-in is anchored to: the main window, or none.
    using WindowProvider = std::function<QWindow*()>;
    using LogSink = std::function<void(LogLevel level, const QString& category, const QString& message)>;

    static inline const QString unavailableText =
        QStringLiteral("Tolvane Account is temporarily unavailable. Please try again in a minute.");
    static inline const QString didNotCompleteText = QStringLiteral("Sign-in didn't complete. Please try again.");
    static inline const QString privateRelayDomain = QStringLiteral("privaterelay.appleid.com");
    // Keys an earlier version kept in the settings; removed at construction.
    static const QList<QLatin1String>& legacyKeys();

    static inline const QString appSlug = QStringLiteral("vostrand");
    static inline const QString clientID = QStringLiteral("vostrand");
    static inline const QString redirectURI = QStringLiteral("vostrand://auth/callback");
    static inline const QString scope = QStringLiteral("tolvane.account");

    struct Dependencies {
        // The account library's side.
        QUrl authorityURL;
        QUrl identityURL;
        QString clientVersion;
        // The analytics install identity, sent with the exchange.
        QString installID;
        std::shared_ptr<platform::HttpTransport> transport;
        // Opens the authorization page; without one (and without a browser driver below) sign-in is unavailable.
        std::shared_ptr<tolvane::BrowserLauncher> browserLauncher;
        // What the manager is built on. Left empty: the Secret Service of the slug, the OAuth driver over the
        // launcher, and the platform's Apple sheet (none on Linux).
        tolvane::TolvaneAccountManager::Dependencies manager;

        // The application's side.
        SettingsStore* settings = nullptr;
        WindowProvider window;  // default: the focus window, else the first visible top-level window
        AccountAnalytics analytics = AccountAnalytics::standard(); // members left empty do nothing
        LogSink log;            // default: the diagnostics log
        // How long a keyring call may go unanswered before isWaitingForKeyring says so, on these timers.
        std::chrono::milliseconds keyringAnswerLimit {5000};
        platform::OneShotTimerFactory timers = platform::systemOneShotTimers();

        // The build's service URLs, version, install identity and a network transport.
        static Dependencies standard();
    };

    explicit AccountSessionService(Dependencies dependencies, QObject* parent = nullptr);
    ~AccountSessionService() override;

    // Why a configured service URL cannot be used (nothing for a usable or an empty one).
    static std::optional<QString> endpointProblem(const QUrl& url);
    static tolvane::TolvaneConfig makeConfig(const Dependencies& dependencies);

    // Once, right after construction: follows the manager and starts the launch restore (or pending sign-out).
    void start();
    tolvane::TolvaneAccountManager& manager() const { return *m_manager; }
    bool isAccountEnabled() const { return m_enabled; }

    QString tolvaneAccountID() const override { return m_tolvaneAccountID; }
    QString accountEmail() const override { return m_accountEmail; }
    bool isAuthenticating() const override { return m_isAuthenticating; }
    bool isRestoring() const override { return m_isRestoring; }
    bool isWaitingForKeyring() const override { return m_keyringWatch->isWaiting(); }
    QString accountDisplay() const override { return accountDisplay(m_accountEmail, m_tolvaneAccountID); }

    // Without a window or with the account off: unavailableText, nothing recorded.
    QCoro::Task<SignInResult> beginSignIn(std::optional<AccountProvider> provider) override;
    bool isNativeAppleAvailable() const override;
    QCoro::Task<SignInResult> signInWithApple(QWindow* window) override;
    std::optional<bool> lastAppleSignInIsNewUser() const override;
    bool canCancelSignIn() const override;
    void cancelSignIn() override;
    // A failure is logged and, when the session could not be deleted, kept pending.
    QCoro::Task<> signOut() override;
    QCoro::Task<> reset() override;
    // Signs out (revoke when a session is stored, delete, signedOut) and deletes every item the library keeps,
    // except the device key. True when the stored session is gone; otherwise the sign-out stays pending.
    QCoro::Task<bool> fullReset();
    // The stored token with the account of the manager's state; nothing unless signed in with a known session.
    std::optional<AccountSession> currentSession() const override;
    std::optional<QByteArray> proof(const QUrl& htu, const QByteArray& htm, const QString& accessToken) override;

    // A launch restore that ends offline after this says in the log that the session was kept for the next launch.
    void refuseRefreshes() override;
    bool refusesRefreshes() const { return m_refreshesRefused; }
    QStringList settleForQuit(std::chrono::steady_clock::time_point deadline) override;
    // The words of settleForQuit for what the manager left unsettled.
    static QStringList unfinishedAtQuit(const tolvane::TolvaneAccountManager::Unsettled& left);

    static QString accountDisplay(const QString& email, const QString& accountID);
    static QString friendlySignInError(const std::exception_ptr& error);
    // For log lines: "TolvaneError.<case>(<values>)", "URLError(<code>)" or the error's type name.
    static QString describe(const std::exception_ptr& error);
    // The error's own textual form, for the "auth_failed" event.
    static QString textualForm(const std::exception_ptr& error);

private:
    void applyManagerState(const tolvane::TolvaneAccountState& state);
    void setTolvaneAccountID(const QString& id);
    void setAccountEmail(const QString& email);
    void setAuthenticating(bool authenticating);
    void setSignOutPending(bool pending);
    void setRestoring(bool restoring);
    bool isSignOutPending() const;
    QCoro::Task<void> runLaunch();
    void log(LogLevel level, const QString& message) const;
    void track(const QString& name, const QVariantMap& properties) const;

    Dependencies m_dependencies;
    // Made before the manager, whose construction already gives the keyring its first call.
    std::unique_ptr<KeyringWatch> m_keyringWatch;
    std::unique_ptr<tolvane::TolvaneAccountManager> m_manager;
    bool m_enabled = false;
    std::unique_ptr<tolvane::TolvaneAccountManager::StateSubscription> m_managerStateSubscription;
    QString m_tolvaneAccountID;
    QString m_accountEmail;
    bool m_isAuthenticating = false;
    bool m_isRestoring = false;
    bool m_refreshesRefused = false;
};

} // namespace vostrand
