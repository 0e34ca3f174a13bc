/*
 * Adapts the account session service to the interface the login-first flow drives. Browser
 * sign-ins and the account's state are asked of the service, while the native Apple sheet, its
 * new-user answer and cancelling go to the manager behind the service's bridge. No state is copied
 * here: each call looks up the service, and the bridge where it needs one, afresh.
 */
#include "Vostrand/account/SessionLoginFirstAccount.h"

#include "Platform/RawValueEnum.h"
#include "TolvaneAccount/session/TolvaneError.h"
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/account/TolvaneAccountBridge.h"

namespace vostrand {

SessionLoginFirstAccount::SessionLoginFirstAccount(AccountSessionService& service, QObject* parent)
    : LoginFirstAccount(parent)
    , m_service(&service)
{
    // Signal to signal: listeners read the flag again through isAuthenticating(), so no copy of it
    // has to be kept in step.
    connect(&service, &AccountSessionService::isAuthenticatingChanged, this,
            &LoginFirstAccount::isAuthenticatingChanged);
}

bool SessionLoginFirstAccount::isAuthenticating() const
{
    return m_service && m_service->isAuthenticating();
}

QString SessionLoginFirstAccount::tolvaneAccountID() const
{
    return m_service ? m_service->tolvaneAccountID() : QString();
}

QCoro::Task<SignInResult> SessionLoginFirstAccount::beginSignIn(QString provider)
{
    // A missing service is an ordinary failed result here, whereas signInWithApple() has no result
    // to return and throws.
    if (!m_service)
        co_return SignInResult::failed(AccountSessionService::unavailableText);
    // An unknown name signs in without a provider hint: the service's page offers every provider.
    const auto hint = platform::fromRawValue<AccountSessionService::ProviderHint>(provider);
    auto signingIn = m_service->beginSignIn(hint);
    const SignInResult result = co_await signingIn;
    co_return result;
}

bool SessionLoginFirstAccount::hasBridge() const
{
    return m_service && m_service->bridge();
}

void SessionLoginFirstAccount::cancelSignIn()
{
    if (hasBridge())
        m_service->bridge()->manager().cancelSignIn();
}

bool SessionLoginFirstAccount::nativeAppleAvailable() const
{
    return hasBridge() && m_service->bridge()->manager().isAppleSignInAvailable();
}

QCoro::Task<void> SessionLoginFirstAccount::signInWithApple(QWindow* window)
{
    if (!hasBridge())
        throw tolvane::TolvaneError::authorizationFailed(QStringLiteral("unavailable"));
    auto signingIn = m_service->bridge()->manager().signInWithApple(window);
    co_await signingIn;
}

std::optional<bool> SessionLoginFirstAccount::lastAppleSignInIsNewUser() const
{
    // Without a bridge the answer is unknown, which callers can tell apart from false, an existing
    // user.
    if (!hasBridge())
        return std::nullopt;
    return m_service->bridge()->manager().lastAppleSignInIsNewUser();
}

} // namespace vostrand
