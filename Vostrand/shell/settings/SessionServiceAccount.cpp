#include "Vostrand/shell/settings/SessionServiceAccount.h"

#include "Platform/RawValueEnum.h"
#include "TolvaneAccount/session/OAuthDriver.h"
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/account/TolvaneAccountBridge.h"

namespace vostrand {

SessionServiceAccount::SessionServiceAccount(AccountSessionService& service, TolvaneAccountBridge& bridge,
                                             QObject* parent)
    : SettingsAccount(parent)
    , m_service(service)
    , m_bridge(bridge)
{
    // The display follows the e-mail as well as the identifier; the service notifies it for both.
    connect(&service, &AccountSessionService::tolvaneAccountIDChanged, this, &SettingsAccount::accountChanged);
    connect(&service, &AccountSessionService::accountDisplayChanged, this, &SettingsAccount::accountChanged);
    connect(&service, &AccountSessionService::isAuthenticatingChanged, this, &SettingsAccount::authenticatingChanged);
}

QString SessionServiceAccount::accountID() const
{
    return m_service.tolvaneAccountID();
}

QString SessionServiceAccount::accountDisplay() const
{
    return m_service.accountDisplay();
}

bool SessionServiceAccount::isAuthenticating() const
{
    return m_service.isAuthenticating();
}

QCoro::Task<> SessionServiceAccount::beginSignIn(QString provider)
{
    const auto hint = platform::fromRawValue<AccountSessionService::ProviderHint>(provider);
    if (!hint)
        co_return;
    // The window shows no outcome: it follows the service's state, and the service logs and records failures.
    auto signingIn = m_service.beginSignIn(*hint);
    co_await signingIn;
}

QCoro::Task<> SessionServiceAccount::signOut()
{
    auto signingOut = m_service.signOut();
    co_await signingOut;
}

QCoro::Task<> SessionServiceAccount::fullReset()
{
    // Whether the stored session is known to be gone is the bridge's to report (resetFinished); the reset goes on.
    auto resetting = m_bridge.fullReset();
    co_await resetting;
}

} // namespace vostrand
