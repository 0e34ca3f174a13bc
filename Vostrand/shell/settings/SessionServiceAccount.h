#pragma once

#include "Vostrand/shell/settings/SettingsAccount.h"

namespace vostrand {

class AccountSessionService;
class TolvaneAccountBridge;

// The application's account session service and its bridge as the settings window's account: the state comes from
// the service, sign-in and sign-out go through the service, the reset through the bridge. GUI thread only; both
// must outlive it.
class SessionServiceAccount final : public SettingsAccount {
    Q_OBJECT

public:
    SessionServiceAccount(AccountSessionService& service, TolvaneAccountBridge& bridge, QObject* parent = nullptr);

    QString accountID() const override;
    QString accountDisplay() const override;
    bool isAuthenticating() const override;
    // Any text other than "apple", "google" or "email" starts nothing. Every provider takes the browser sign-in.
    QCoro::Task<> beginSignIn(QString provider) override;
    QCoro::Task<> signOut() override;
    QCoro::Task<> fullReset() override;

private:
    AccountSessionService& m_service;
    TolvaneAccountBridge& m_bridge;
};

} // namespace vostrand
