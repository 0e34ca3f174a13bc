/*
 * Takes a sign-in through the system browser and hands its outcome to the waiting coroutine.
 * authorizeViaSystemBrowser() registers a Flow, runs the discovery, opens the browser through
 * present() and then waits on a FlowAwaiter. Outcomes reach the caller through Flow::settle(),
 * where the first one counts. m_flow is the flow that resume() and cancelInFlight() act on. Steps
 * that finish later hold weak references and check them, because the driver may be destroyed in
 * the meantime.
 */
#include "TolvaneAccount/session/OAuthDriver.h"

#include "TolvaneAccount/session/OidcBrowserSession.h"
#include "TolvaneAccount/session/QueuedResume.h"
#include "TolvaneAccount/session/TolvaneLog.h"

#include <coroutine>

namespace tolvane {

namespace {

const QString discoveryFailedEvent = QStringLiteral("oauth_discovery_failed");
const QString authorizeFailedEvent = QStringLiteral("oauth_authorize_failed");

} // namespace

// The caller resumes from the event loop, never inside resume() or cancelInFlight(): its next steps (the exchange,
// state changes of the account manager) must not run inside the application's URL handler.
struct OAuthDriver::Flow {
    std::optional<ProviderHint> provider;
    // Ends a discovery that is still running when the flow is cancelled or the driver goes away.
    platform::CancelToken discoveryCancel;
    std::shared_ptr<OidcBrowserSession> session; // set once presented and still running
    QString codeVerifier;
    bool finished = false;
    std::optional<OAuthAuthorizationResult> result;
    std::optional<TolvaneError> error;
    // Null until the caller suspends. A flow that settles before that resumes nobody; FlowAwaiter
    // then finds `finished` set.
    std::coroutine_handle<> waiter;

    void settle(std::optional<OAuthAuthorizationResult> value, std::optional<TolvaneError> failure)
    {
        // Later outcomes are dropped, so a redirect that arrives after a cancellation cannot
        // overwrite the result.
        if (finished)
            return;
        finished = true;
        session.reset();
        result = std::move(value);
        error = std::move(failure);
        // The outcome is stored before the resume is queued, and the exchange empties the handle
        // so that it is resumed only once.
        if (waiter)
            resumeOnEventLoop(std::exchange(waiter, {}));
    }
};

// Waits for a flow to settle; always resumes from the event loop, even when it has settled already.
class OAuthDriver::FlowAwaiter {
public:
    explicit FlowAwaiter(std::shared_ptr<Flow> flow)
        : m_flow(std::move(flow))
    {
    }
    // Never ready, so await_suspend() runs even for a settled flow and the caller does not
    // continue inside the current call.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept
    {
        if (m_flow->finished)
            resumeOnEventLoop(handle);
        else
            m_flow->waiter = handle;
    }
    OAuthAuthorizationResult await_resume()
    {
        // Each call of settle() passes either a result or an error, so without an error the result
        // is there to dereference.
        if (m_flow->error)
            throw TolvaneError(*m_flow->error);
        return *m_flow->result;
    }

private:
    std::shared_ptr<Flow> m_flow;
};

std::shared_ptr<OAuthDriver> OAuthDriver::create(TolvaneConfig config, std::shared_ptr<BrowserLauncher> launcher,
                                                 std::unique_ptr<platform::OneShotTimer> timer)
{
    // The driver must be owned by a shared_ptr, because weak_from_this() gives an empty pointer
    // otherwise and the callbacks would take the driver for gone.
    return std::shared_ptr<OAuthDriver>(new OAuthDriver(std::move(config), std::move(launcher), std::move(timer)));
}

OAuthDriver::OAuthDriver(TolvaneConfig config, std::shared_ptr<BrowserLauncher> launcher,
                         std::unique_ptr<platform::OneShotTimer> timer)
    : m_config(std::move(config))
    , m_logger(m_config.logger)
    , m_launcher(std::move(launcher))
    , m_timer(std::move(timer))
    , m_oidc(m_config.urlSession)
{
}

OAuthDriver::~OAuthDriver()
{
    if (m_timer)
        m_timer->stop();
    // The completions cannot reach this driver any more; the waiting caller still gets its answer.
    if (const std::shared_ptr<Flow> flow = std::exchange(m_flow, nullptr)) {
        // A discovery stopped here resumes later, finds the flow finished and touches neither the
        // driver nor the browser.
        flow->discoveryCancel.cancel();
        flow->settle(std::nullopt, TolvaneError::authorizationCancelled());
    }
}

QCoro::Task<OAuthAuthorizationResult> OAuthDriver::authorize(QObject*, std::optional<ProviderHint> provider)
{
    return authorizeViaSystemBrowser(provider);
}

QCoro::Task<OAuthAuthorizationResult> OAuthDriver::authorizeViaSystemBrowser(std::optional<ProviderHint> provider)
{
    auto flow = std::make_shared<Flow>();
    flow->provider = provider;
    const std::weak_ptr<OAuthDriver> weak = weak_from_this();
    // On a refusal startFlow() has already settled the flow, and the wait at the end throws its
    // error.
    if (startFlow(flow)) {
        std::optional<OidcClient::ServiceConfiguration> configuration;
        std::optional<OidcError> discoveryError;
        try {
            auto discovery = m_oidc.discover(m_config.authorityURL, flow->discoveryCancel);
            configuration = co_await discovery;
        } catch (const OidcError& error) {
            // Kept for later, so that success and failure both pass the same check for a finished
            // flow and a living driver.
            discoveryError = error;
        }
        // `this` is not touched after the discovery unless the driver still exists.
        const std::shared_ptr<OAuthDriver> self = weak.lock();
        // A flow that was cancelled during the discovery already has its outcome; opening a
        // browser for it now would be wrong.
        if (!flow->finished) {
            if (!self)
                flow->settle(std::nullopt, TolvaneError::authorizationCancelled());
            else if (discoveryError)
                self->failDiscovery(flow, *discoveryError);
            else
                self->present(flow, *configuration);
        }
    }
    // The strong reference to the driver ended with the block above, so waiting for the user does
    // not keep the driver alive. This coroutine's frame holds the flow.
    FlowAwaiter end(flow);
    OAuthAuthorizationResult result = co_await end;
    co_return OAuthAuthorizationResult(result);
}

bool OAuthDriver::startFlow(const std::shared_ptr<Flow>& flow)
{
    if (m_flow)
        cancelFlow(m_flow);
    // A flow still registered at this point has not ended, so the new one is refused instead of
    // replacing it.
    if (m_flow) {
        flow->settle(std::nullopt, TolvaneError::authorizationFailed(QStringLiteral("sign_in_already_in_progress")));
        return false;
    }
    // Registered before the discovery starts, so cancelInFlight() can reach the flow in that phase
    // too.
    m_flow = flow;
    return true;
}

void OAuthDriver::present(const std::shared_ptr<Flow>& flow, const OidcClient::ServiceConfiguration& configuration)
{
    OidcClient::AuthorizationRequest request = OidcClient::makeRequest(
        configuration, m_config.clientID, m_config.scopes, m_config.redirectURI, QStringLiteral("code"),
        authorizationAdditionalParameters(m_config, flow->provider));
    // Copied now because the request is moved into the browser session below, and the result must
    // carry the verifier that belongs to this request.
    flow->codeVerifier = request.pkce.codeVerifier;
    const std::weak_ptr<OAuthDriver> weakDriver = weak_from_this();
    const std::weak_ptr<Flow> weakFlow = flow;
    // The flow holds the session, which may in turn hold this completion; a strong reference to
    // the flow could close a cycle.
    auto completion = [weakDriver, weakFlow](std::optional<OidcClient::AuthorizationResponse> response,
                                                       std::optional<OidcError> error) {
        const std::shared_ptr<Flow> flow = weakFlow.lock();
        if (!flow)
            return;
        if (const std::shared_ptr<OAuthDriver> driver = weakDriver.lock()) {
            driver->finishAuthorize(flow, response, error);
            return;
        }
        // With the driver gone the flow is settled directly and nothing is logged. A response
        // without a code counts as a cancellation here, whereas finishAuthorize() reports
        // "empty_response".
        if (response && response->authorizationCode && !error)
            flow->settle(OAuthAuthorizationResult {*response->authorizationCode, flow->codeVerifier, response->state},
                         std::nullopt);
        else
            flow->settle(std::nullopt, error ? map(*error) : TolvaneError::authorizationCancelled());
    };
    if (!m_launcher) {
        finishAuthorize(flow, std::nullopt,
                        OidcError::general(OidcError::browserOpenError, QStringLiteral("browser_unavailable")));
        return;
    }
    std::shared_ptr<OidcBrowserSession> session =
        OidcClient::presentInBrowser(std::move(request), *m_launcher, std::move(completion));
    // If the completion already ran inside presentInBrowser(), the flow is over: storing the
    // session or starting the timer would leave them behind for a finished flow.
    if (flow->finished)
        return;
    flow->session = std::move(session);
    // The time limit covers the browser phase only, as the timer starts after the discovery.
    if (m_timer)
        m_timer->start(std::chrono::duration_cast<std::chrono::milliseconds>(flowTimeout), [weakDriver] {
            if (const std::shared_ptr<OAuthDriver> driver = weakDriver.lock())
                driver->onTimeout();
        });
}

void OAuthDriver::onTimeout()
{
    if (m_flow)
        cancelFlow(m_flow);
}

void OAuthDriver::failDiscovery(const std::shared_ptr<Flow>& flow, const OidcError& error)
{
    // Cleared only while it is still this flow, so a newer sign-in keeps its registration.
    if (m_flow == flow)
        m_flow.reset();
    // A cancelled discovery goes through finishAuthorize(), which logs it at info level as an
    // authorize event, not as a discovery warning.
    if (error.isCancellation()) {
        finishAuthorize(flow, std::nullopt, error);
        return;
    }
    emitLog(m_logger, TolvaneLogLevel::warning, discoveryFailedEvent,
            oauthFailureFields(&error, TolvaneRedaction::Classification::transport, std::nullopt));
    flow->settle(std::nullopt, map(error));
}

void OAuthDriver::cancelFlow(const std::shared_ptr<Flow>& flow)
{
    // The local copy keeps the session alive during cancel(), because settling the flow resets
    // flow->session.
    if (const std::shared_ptr<OidcBrowserSession> session = flow->session) {
        session->cancel();
        return;
    }
    // Settled before the token fires, so whatever the discovery then reports is dropped and the
    // cancellation is logged once.
    finishAuthorize(flow, std::nullopt, OidcError::cancelled());
    flow->discoveryCancel.cancel();
}

void OAuthDriver::finishAuthorize(const std::shared_ptr<Flow>& flow,
                                  const std::optional<OidcClient::AuthorizationResponse>& response,
                                  const std::optional<OidcError>& error)
{
    // Checked ahead of the logging as well, so a second outcome leaves no trace in the log.
    if (flow->finished)
        return;
    // The timer belongs to the registered flow; a late outcome of an older flow must not stop it.
    if (m_flow == flow) {
        m_flow.reset();
        if (m_timer)
            m_timer->stop();
    }
    // An error wins over a response if both are given.
    if (error) {
        const TolvaneError mapped = map(*error);
        const bool cancelled = mapped.kind() == TolvaneError::Kind::authorizationCancelled;
        emitLog(m_logger, cancelled ? TolvaneLogLevel::info : TolvaneLogLevel::warning, authorizeFailedEvent,
                oauthFailureFields(&*error,
                                   cancelled ? TolvaneRedaction::Classification::cancelled
                                             : TolvaneRedaction::Classification::auth,
                                   flow->provider));
        flow->settle(std::nullopt, mapped);
        return;
    }
    if (response && response->authorizationCode) {
        flow->settle(OAuthAuthorizationResult {*response->authorizationCode, flow->codeVerifier, response->state},
                     std::nullopt);
        return;
    }
    // Neither an error nor a code came back, so there is no error object to take domain and code
    // from.
    emitLog(m_logger, TolvaneLogLevel::warning, authorizeFailedEvent,
            oauthFailureFields(nullptr, TolvaneRedaction::Classification::auth, flow->provider));
    flow->settle(std::nullopt, TolvaneError::authorizationFailed(QStringLiteral("empty_response")));
}

bool OAuthDriver::resume(const QUrl& url)
{
    // During the discovery there is no session yet, so a URL that arrives then is reported as not
    // handled.
    if (!m_flow || !m_flow->session)
        return false;
    // Held locally because a matching redirect can settle the flow, which releases the flow's own
    // reference during the call.
    const std::shared_ptr<OidcBrowserSession> session = m_flow->session;
    return session->resumeExternalUserAgentFlow(url);
}

bool OAuthDriver::cancelInFlight()
{
    if (!m_flow)
        return false;
    // cancelFlow() takes a reference and m_flow may be cleared on the way, so this copy keeps the
    // flow alive until the call returns.
    const std::shared_ptr<Flow> flow = m_flow;
    cancelFlow(flow);
    return true;
}

QMap<QString, QString> OAuthDriver::authorizationAdditionalParameters(const TolvaneConfig& config,
                                                                      std::optional<ProviderHint> provider)
{
    QMap<QString, QString> parameters {
        {QStringLiteral("tolvane_app_slug"), config.appSlug},
        {QStringLiteral("tolvane_client_version"), config.clientVersion},
        {QStringLiteral("tolvane_lib_version"), config.libVersion},
    };
    if (provider) {
        parameters.insert(QStringLiteral("provider"), platform::rawValue(*provider));
        // This OpenID Connect value asks the provider to show its account chooser even when the
        // browser is already signed in.
        if (*provider == ProviderHint::google)
            parameters.insert(QStringLiteral("prompt"), QStringLiteral("select_account"));
    }
    return parameters;
}

// Only the reason text goes into the resulting error; domain and code are left to the log fields.
TolvaneError OAuthDriver::map(const OidcError& error)
{
    if (error.isCancellation())
        return TolvaneError::authorizationCancelled();
    return TolvaneError::authorizationFailed(error.reason());
}

// Reports the error by domain and code and leaves its reason text out of the log. A missing
// provider or error adds no key.
TolvaneRedaction::Fields OAuthDriver::oauthFailureFields(const OidcError* error,
                                                         TolvaneRedaction::Classification classification,
                                                         std::optional<ProviderHint> provider)
{
    TolvaneRedaction::Fields fields {{QStringLiteral("class"), platform::rawValue(classification)}};
    if (provider)
        fields.insert(QStringLiteral("provider"), platform::rawValue(*provider));
    if (error) {
        fields.insert(QStringLiteral("error_domain"), error->domain());
        fields.insert(QStringLiteral("error_code"), QString::number(error->code()));
    }
    return fields;
}

} // namespace tolvane
