#pragma once

#include "Vostrand/account/SignInResult.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

class QWindow;

namespace vostrand {

// What the login-first flow needs of the account: the session service's browser sign-in and its
// isAuthenticating flag, and the bridge's manager for the native Apple sign-in and for cancelling. The application
// implements it over the account session service and bridge; tests hand in a fake. GUI thread.
class LoginFirstAccount : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // A sign-in is under way, started here or elsewhere; isAuthenticatingChanged() follows it.
    virtual bool isAuthenticating() const = 0;
    virtual QString tolvaneAccountID() const = 0;
    // "apple", "google" or "email". Never throws.
    virtual QCoro::Task<SignInResult> beginSignIn(QString provider) = 0;

    // The session service is attached to a bridge whose manager can cancel.
    virtual bool hasBridge() const = 0;
    virtual void cancelSignIn() = 0;

    // Whether the platform offers the native Apple sheet at all (it does not on Linux).
    virtual bool nativeAppleAvailable() const = 0;
    // Throws tolvane::TolvaneError (authorizationCancelled when the user dismissed it) or any other error.
    virtual QCoro::Task<void> signInWithApple(QWindow* window) = 0;
    virtual std::optional<bool> lastAppleSignInIsNewUser() const = 0;

signals:
    void isAuthenticatingChanged();
};

} // namespace vostrand
