#pragma once

#include "Vostrand/account/LoginFirstAccount.h"

#include <QPointer>

namespace vostrand {

class AccountSessionService;

// The login-first flow's account: browser sign-ins and the isAuthenticating flag through the application's session
// service, the native Apple sheet and cancelling through the manager of the bridge the service is attached to.
// GUI thread; a service that goes away first leaves an account that is never authenticating and answers every
// sign-in with the unavailable text.
class SessionLoginFirstAccount final : public LoginFirstAccount {
    Q_OBJECT

public:
    explicit SessionLoginFirstAccount(AccountSessionService& service, QObject* parent = nullptr);

    bool isAuthenticating() const override;
    QString tolvaneAccountID() const override;
    QCoro::Task<SignInResult> beginSignIn(QString provider) override;
    bool hasBridge() const override;
    void cancelSignIn() override;
    bool nativeAppleAvailable() const override;
    QCoro::Task<void> signInWithApple(QWindow* window) override;
    std::optional<bool> lastAppleSignInIsNewUser() const override;

private:
    QPointer<AccountSessionService> m_service;
};

} // namespace vostrand
