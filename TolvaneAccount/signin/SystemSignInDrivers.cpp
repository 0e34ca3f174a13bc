/*
 * Adapts the OAuth driver and the Apple sheet driver to the interfaces the account manager works
 * with. Each factory holds one launcher or authorizer, shared by the drivers it makes, and builds
 * a new driver from the configuration of each call. The adapters forward their calls; only the
 * Apple one puts a coroutine of its own around the task.
 */
#include "TolvaneAccount/signin/SystemSignInDrivers.h"

#include "TolvaneAccount/session/OAuthDriver.h"
#include "TolvaneAccount/session/SignInWithAppleDriver.h"

#include <QWindow>

namespace tolvane {

namespace {

class OAuthSignInDriver final : public BrowserSignInDriver {
public:
    explicit OAuthSignInDriver(std::shared_ptr<OAuthDriver> driver)
        : m_driver(std::move(driver))
    {
    }
    QCoro::Task<OAuthAuthorizationResult> authorize(QWindow* window, std::optional<ProviderHint> provider) override
    {
        // Not a coroutine: the driver's own task is handed on, so this call takes no extra
        // reference to the driver.
        return m_driver->authorize(window, provider);
    }
    QCoro::Task<OAuthAuthorizationResult> authorizeViaSystemBrowser(std::optional<ProviderHint> provider) override
    {
        return m_driver->authorizeViaSystemBrowser(provider);
    }
    bool resume(const QUrl& url) override { return m_driver->resume(url); }
    bool cancelInFlight() override { return m_driver->cancelInFlight(); }

private:
    std::shared_ptr<OAuthDriver> m_driver;
};

class AppleSheetSignInDriver final : public AppleSignInDriver {
public:
    AppleSheetSignInDriver(const TolvaneConfig& config, std::shared_ptr<AppleIdAuthorizer> authorizer)
        : m_driver(std::make_shared<SignInWithAppleDriver>(config, std::move(authorizer)))
    {
    }
    bool isAvailable() const override { return m_driver->isAvailable(); }
    // Passes the shared pointer by value into a static coroutine, whose frame then owns a
    // reference. A member coroutine would hold only `this`, which dangles once the wrapper is
    // destroyed. The window stays a bare pointer, and its life is not extended.
    QCoro::Task<AppleAuthorization> authorize(QWindow* window) override { return run(m_driver, window); }

private:
    // Keeps the driver alive until its sheet has answered, also when this wrapper goes first.
    static QCoro::Task<AppleAuthorization> run(std::shared_ptr<SignInWithAppleDriver> driver, QWindow* window)
    {
        auto authorizing = driver->authorize(window);
        co_return co_await authorizing;
    }
    std::shared_ptr<SignInWithAppleDriver> m_driver;
};

} // namespace

BrowserSignInDriverFactory oauthSignInDrivers(std::shared_ptr<BrowserLauncher> launcher)
{
    // Captured by value, so the factory can be kept and called after this function has returned.
    return [launcher](const TolvaneConfig& config) -> std::unique_ptr<BrowserSignInDriver> {
        return std::make_unique<OAuthSignInDriver>(OAuthDriver::create(config, launcher));
    };
}

AppleSignInDriverFactory appleSignInDrivers(std::shared_ptr<AppleIdAuthorizer> authorizer)
{
    return [authorizer](const TolvaneConfig& config) -> std::unique_ptr<AppleSignInDriver> {
        // The authorizer is copied into each driver, not moved, so that the next call still has
        // it.
        return std::make_unique<AppleSheetSignInDriver>(config, authorizer);
    };
}

} // namespace tolvane
