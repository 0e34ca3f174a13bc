#pragma once

#include "Vostrand/account/AccountProvider.h"
#include "Vostrand/account/AccountSession.h"
#include "Vostrand/account/SignInResult.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class QWindow;

namespace vostrand {

// The application's one face of the account: who is signed in, whether a sign-in runs, the sign-ins and sign-out
// the windows start, the full reset, and the signed-in session with proofs of its key for the clients that send
// its token themselves. AccountSessionService is the one implementation; it records the sign-ins' "auth_*" events,
// so no caller does. Tests hand in tests/account/FakeAccount. GUI thread only.
class Account : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tolvaneAccountID READ tolvaneAccountID NOTIFY tolvaneAccountIDChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountEmailChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY isAuthenticatingChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY isRestoringChanged)
    Q_PROPERTY(bool isWaitingForKeyring READ isWaitingForKeyring NOTIFY isWaitingForKeyringChanged)
    Q_PROPERTY(QString accountDisplay READ accountDisplay NOTIFY accountDisplayChanged)

public:
    using QObject::QObject;

    // What the windows say while isWaitingForKeyring holds, beside the controls that wait for it.
    static inline const QString waitingForKeyringText =
        QStringLiteral("The keyring isn't answering. A password prompt may be waiting in another window; Vostrand "
                       "goes on as soon as the keyring answers.");

    // Empty while signed out.
    virtual QString tolvaneAccountID() const = 0;
    virtual QString accountEmail() const = 0;
    // What the windows show for the account: the e-mail, or a shortened identifier.
    virtual QString accountDisplay() const = 0;
    // A sign-in is under way, started here or elsewhere.
    virtual bool isAuthenticating() const = 0;
    // The stored session is still being read at launch (the keyring may be slow or waiting on a prompt): who is
    // signed in is not known yet.
    virtual bool isRestoring() const = 0;
    // A call into the keyring has gone unanswered for longer than the account is willing to wait silently (a prompt
    // no one sees, a hung or stopped Secret Service): what waits on it (the launch restore, a sign-in) says so.
    // False again once the keyring answers, whatever the answer.
    virtual bool isWaitingForKeyring() const = 0;

    // The browser sign-in; no provider lets the service's page offer every one. Never throws.
    virtual QCoro::Task<SignInResult> beginSignIn(std::optional<AccountProvider> provider) = 0;
    // Whether the platform offers the native Apple sheet at all (it does not on Linux).
    virtual bool isNativeAppleAvailable() const = 0;
    // The native Apple sheet anchored to `window`. Never throws: `failed` means the caller goes on in the browser.
    virtual QCoro::Task<SignInResult> signInWithApple(QWindow* window) = 0;
    // Whether the last native Apple sign-in made a new account; none when unknown or never signed in so.
    virtual std::optional<bool> lastAppleSignInIsNewUser() const = 0;
    // A running sign-in can be cancelled (the account library is there to ask).
    virtual bool canCancelSignIn() const = 0;
    virtual void cancelSignIn() = 0;

    // Never throws; a failure is logged.
    virtual QCoro::Task<> signOut() = 0;
    // Signs out once more and deletes what the account keeps stored (session, sign-in state); never throws.
    virtual QCoro::Task<> reset() = 0;

    // None unless signed in with a readable stored session.
    virtual std::optional<AccountSession> currentSession() const = 0;
    // A DPoP proof of the device key for a request to `htu`; none when there is no key. May throw when signing fails.
    virtual std::optional<QByteArray> proof(const QUrl& htu, const QByteArray& htm, const QString& accessToken) = 0;

    // The quit's first step (a door of Vostrand/shell/AppQuit.h): from now on no token refresh starts, whoever asks.
    // A launch restore or request that would refresh goes on as when offline, keeping the stored refresh token
    // unspent for the next launch; a refresh already on the wire is still waited for by settleForQuit. Never waits.
    virtual void refuseRefreshes() = 0;
    // The quit's session stage (Vostrand/shell/AppQuit.h): waits until `deadline`, running the event loop, for a
    // refresh on the wire and then for the stored session's writes. What did not finish, for the quit's log line;
    // empty when everything landed. Never throws.
    virtual QStringList settleForQuit(std::chrono::steady_clock::time_point deadline) = 0;

signals:
    void tolvaneAccountIDChanged();
    void accountEmailChanged();
    void isAuthenticatingChanged();
    void isRestoringChanged();
    void isWaitingForKeyringChanged();
    // Follows both the e-mail and the identifier.
    void accountDisplayChanged();
};

} // namespace vostrand
