#pragma once

#include "Platform/OneShotTimer.h"
#include "Platform/RawValueEnum.h"
#include "TolvaneAccount/session/BrowserLauncher.h"
#include "TolvaneAccount/session/OAuthAuthorizationResult.h"
#include "TolvaneAccount/session/OidcClient.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "TolvaneAccount/session/TolvaneError.h"
#include "TolvaneAccount/session/TolvaneRedaction.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvane {

// The browser half of a sign-in: authorization code flow with PKCE against config.authorityURL, up to the code on
// the vostrand: callback. The account manager keeps one driver for its whole life and exchanges the result itself.
//
// Lives on the GUI thread: authorize*, resume() and cancelInFlight() are called there, and a flow's caller resumes
// there (on the event loop after the flow ends, never inside resume() or cancelInFlight()). At most one flow runs:
// a new one cancels the running one, whether it is still discovering or already waits for the browser. The
// completions and the 300-s time-out hold the driver weakly; a driver destroyed with a flow running ends it as
// cancelled. Log events carry only classes, the provider and error domains/codes: never a URL, code, state or
// verifier.
class OAuthDriver : public std::enable_shared_from_this<OAuthDriver> {
public:
    enum class ProviderHint { apple, google, email };

    static constexpr std::chrono::seconds flowTimeout {300};

    // The launcher opens the authorization URL (its answer that no browser opened it ends the flow with
    // "browser_unavailable", whenever it comes while the flow waits); the timer runs the flow's time-out.
    static std::shared_ptr<OAuthDriver> create(TolvaneConfig config, std::shared_ptr<BrowserLauncher> launcher,
                                               std::unique_ptr<platform::OneShotTimer> timer =
                                                   platform::OneShotTimer::create());
    ~OAuthDriver();
    OAuthDriver(const OAuthDriver&) = delete;
    OAuthDriver& operator=(const OAuthDriver&) = delete;

    // There is no in-window session on Linux: the window flow is the system-browser flow (the window is unused).
    QCoro::Task<OAuthAuthorizationResult> authorize(QObject* window, std::optional<ProviderHint> provider);
    // Throws TolvaneError: authorizationCancelled (cancel, replaced, time-out) or authorizationFailed with a fixed
    // reason ("discovery_failed", "issuer_mismatch", "browser_unavailable", "empty_response", an OAuth error code...).
    QCoro::Task<OAuthAuthorizationResult> authorizeViaSystemBrowser(std::optional<ProviderHint> provider);

    // False when no flow waits for the browser or `url` is not its redirect with its state (nothing changes); true
    // when consumed: the flow has ended before this returns.
    bool resume(const QUrl& url);
    // False when no flow runs; else ends it as cancelled and returns true.
    bool cancelInFlight();
    bool isRunning() const { return static_cast<bool>(m_flow); }

    // The extra authorization parameters: the library's three always, "provider" with a hint, "prompt" for google.
    static QMap<QString, QString> authorizationAdditionalParameters(const TolvaneConfig& config,
                                                                    std::optional<ProviderHint> provider);
    // The OAuth client's general cancellation becomes authorizationCancelled, any other error authorizationFailed.
    static TolvaneError map(const OidcError& error);
    static TolvaneRedaction::Fields oauthFailureFields(const OidcError* error,
                                                       TolvaneRedaction::Classification classification,
                                                       std::optional<ProviderHint> provider);

private:
    struct Flow;
    class FlowAwaiter;
    OAuthDriver(TolvaneConfig config, std::shared_ptr<BrowserLauncher> launcher,
                std::unique_ptr<platform::OneShotTimer> timer);

    bool startFlow(const std::shared_ptr<Flow>& flow);
    void present(const std::shared_ptr<Flow>& flow, const OidcClient::ServiceConfiguration& configuration);
    void failDiscovery(const std::shared_ptr<Flow>& flow, const OidcError& error);
    void cancelFlow(const std::shared_ptr<Flow>& flow);
    void finishAuthorize(const std::shared_ptr<Flow>& flow,
                         const std::optional<OidcClient::AuthorizationResponse>& response,
                         const std::optional<OidcError>& error);
    void onTimeout();

    TolvaneConfig m_config;
    TolvaneConfig::Logger m_logger;
    std::shared_ptr<BrowserLauncher> m_launcher;
    std::unique_ptr<platform::OneShotTimer> m_timer;
    OidcClient m_oidc;
    std::shared_ptr<Flow> m_flow; // the running flow, discovering or presented
};

} // namespace tolvane

template <>
struct platform::RawValues<tolvane::OAuthDriver::ProviderHint> {
    static constexpr std::array<std::string_view, 3> names {"apple", "google", "email"};
};
