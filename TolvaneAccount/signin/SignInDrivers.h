#pragma once

#include "TolvaneAccount/session/OAuthAuthorizationResult.h"
#include "TolvaneAccount/session/OAuthDriver.h"
#include "TolvaneAccount/session/SignInWithAppleDriver.h"
#include "TolvaneAccount/session/TolvaneConfig.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace tolvane {

// What the account manager needs of the browser half of a sign-in: the OAuth driver in the application
// (SystemSignInDrivers), fakes in tests. One per manager; it holds at most one running flow, which resume() and
// cancelInFlight() act on. GUI thread only.
class BrowserSignInDriver {
public:
    using ProviderHint = OAuthDriver::ProviderHint;
    virtual ~BrowserSignInDriver() = default;

    // Both throw TolvaneError; a cancelled flow is authorizationCancelled.
    virtual QCoro::Task<OAuthAuthorizationResult> authorize(QWindow* window, std::optional<ProviderHint> provider) = 0;
    virtual QCoro::Task<OAuthAuthorizationResult> authorizeViaSystemBrowser(std::optional<ProviderHint> provider) = 0;
    // The driver's verdict: true only when the running flow took the URL as its redirect.
    virtual bool resume(const QUrl& url) = 0;
    virtual bool cancelInFlight() = 0;
};

// The native Sign in with Apple sheet; a new one for every sign-in. Throws TolvaneError (dismissal:
// authorizationCancelled).
class AppleSignInDriver {
public:
    using AppleAuthorization = SignInWithAppleDriver::AppleAuthorization;
    virtual ~AppleSignInDriver() = default;
    // False where the platform has no such sheet (Linux): sign-ins then take the browser with provider apple.
    virtual bool isAvailable() const = 0;
    virtual QCoro::Task<AppleAuthorization> authorize(QWindow* window) = 0;
};

using BrowserSignInDriverFactory = std::function<std::unique_ptr<BrowserSignInDriver>(const TolvaneConfig&)>;
using AppleSignInDriverFactory = std::function<std::unique_ptr<AppleSignInDriver>(const TolvaneConfig&)>;

} // namespace tolvane
