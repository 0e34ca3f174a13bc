/*
 * Fetches an issuer's discovery document, builds an authorization request from it and sends that
 * request to the browser. Discovery yields a configuration only after the reply, the issuer and
 * the endpoint have passed their checks. That configuration goes into makeRequest(), which adds
 * fresh random values, and presentInBrowser() turns the result into a URL and a session that waits
 * for the redirect. The steps share no state beyond the transport; what they need travels in the
 * request.
 */
#include "TolvaneAccount/session/OidcClient.h"

#include "Platform/TransportError.h"
#include "TolvaneAccount/session/BrowserLauncher.h"
#include "TolvaneAccount/session/OidcBrowserSession.h"
#include "TolvaneAccount/session/SecureRandom.h"
#include "TolvaneAccount/session/TolvaneConfig.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tolvane {

namespace {

constexpr std::size_t randomBytes = 32;
// Shared by several different failures, so the error's domain and code are what tell them apart.
const QString discoveryFailed = QStringLiteral("discovery_failed");

OidcError invalidDocument()
{
    return OidcError::general(OidcError::invalidDiscoveryDocument, discoveryFailed);
}

// QUrl::resolved() would drop an issuer's last path segment, so the well-known path is appended by hand.
QUrl discoveryUrl(const QUrl& issuer)
{
    // Trailing slashes go first so that the join has exactly one: an issuer path of "/tenant/"
    // gives "/tenant/.well-known/openid-configuration".
    QString text = issuer.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + QStringLiteral("/.well-known/openid-configuration"), QUrl::StrictMode);
}

// Applied to the issuer, to the discovery URL built from it and to the endpoint the server names,
// so that the server's answer meets the same rule as our own configuration.
bool isUsableEndpoint(const QUrl& url)
{
    return url.isValid() && !url.isRelative() && TolvaneConfig::isSecureEndpoint(url);
}

// The parameters are taken by value because the coroutine frame must own them across the
// suspension; references could dangle once the caller has returned.
QCoro::Task<OidcClient::ServiceConfiguration> runDiscovery(std::shared_ptr<platform::HttpTransport> transport,
                                                           QUrl issuer, platform::CancelToken cancel)
{
    const QUrl url = discoveryUrl(issuer);
    // A null transport ends here too, with the insecureEndpoint code, before anything is sent.
    if (!transport || !isUsableEndpoint(issuer) || !isUsableEndpoint(url))
        throw OidcError::general(OidcError::insecureEndpoint, discoveryFailed);

    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.setHeader("Accept", "application/json");
    request.timeout = OidcClient::discoveryTimeout;
    request.maxReplyBytes = OidcClient::maxDiscoveryBytes;

    platform::HttpReply reply;
    try {
        auto sending = transport->send(request, cancel);
        reply = co_await sending;
    } catch (const platform::TransportError& error) {
        // The token is asked before the transport's error is passed on, so a request aborted by
        // cancelling is reported as a cancellation and not as a network failure.
        if (cancel.isCancelled())
            throw OidcError::cancelled();
        throw OidcError(error.domain(), error.code(), discoveryFailed);
    }
    // A reply can still arrive after the cancel; it is then dropped unread.
    if (cancel.isCancelled())
        throw OidcError::cancelled();
    if (!reply.isSuccess())
        throw OidcError::general(OidcError::serverError, discoveryFailed);
    // The cap is checked again on the body received: exactly 262144 bytes pass, one more is
    // refused before parsing.
    if (reply.body.size() > OidcClient::maxDiscoveryBytes)
        throw invalidDocument();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw invalidDocument();
    const QJsonObject object = document.object();
    const QJsonValue issuerValue = object.value(QStringLiteral("issuer"));
    const QJsonValue endpointValue = object.value(QStringLiteral("authorization_endpoint"));
    // A missing key gives an undefined value, which is not a string, so absent and wrongly typed
    // fields are both refused here.
    if (!issuerValue.isString() || !endpointValue.isString())
        throw invalidDocument();

    // The document must speak for the issuer we asked (OpenID Connect Discovery 1.0 section 4.3), or a server could
    // send the user to someone else's sign-in page.
    if (issuerValue.toString() != issuer.toString(QUrl::FullyEncoded))
        throw OidcError::general(OidcError::issuerMismatch, QStringLiteral("issuer_mismatch"));
    // Strict parsing makes a malformed address invalid instead of repairing it, and the next check
    // then rejects it.
    const QUrl endpoint(endpointValue.toString(), QUrl::StrictMode);
    if (!isUsableEndpoint(endpoint))
        throw OidcError::general(OidcError::insecureEndpoint, discoveryFailed);

    OidcClient::ServiceConfiguration configuration;
    configuration.issuer = issuerValue.toString();
    configuration.authorizationEndpoint = endpoint;
    // A missing or non-boolean value counts as false; the redirect may then come without "iss".
    configuration.issuerParameterSupported =
        object.value(QStringLiteral("authorization_response_iss_parameter_supported")).toBool(false);
    co_return OidcClient::ServiceConfiguration(configuration);
}

// Name and value are both encoded, so an "&" or "=" inside a value becomes "%26" or "%3D" and
// cannot start another parameter.
void addParameter(QByteArray& query, const QString& name, const QString& value)
{
    if (!query.isEmpty())
        query += '&';
    query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
}

} // namespace

OidcClient::OidcClient(std::shared_ptr<platform::HttpTransport> transport)
    : m_transport(std::move(transport))
{
}

QCoro::Task<OidcClient::ServiceConfiguration> OidcClient::discover(QUrl issuer, platform::CancelToken cancel) const
{
    // Not a coroutine itself: the running discovery keeps the transport, not this client.
    return runDiscovery(m_transport, std::move(issuer), std::move(cancel));
}

QUrl OidcClient::AuthorizationRequest::authorizationURL() const
{
    QUrl url = configuration.authorizationEndpoint;
    // A query already on the endpoint is kept and ours is appended: "a=1" becomes
    // "a=1&response_type=...".
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    const QList<QPair<QString, QString>> standard {
        {QStringLiteral("response_type"), responseType},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), redirectURL.toString(QUrl::FullyEncoded)},
        {QStringLiteral("scope"), scopes.join(QLatin1Char(' '))},
        {QStringLiteral("state"), state},
        {QStringLiteral("nonce"), nonce},
        {QStringLiteral("code_challenge"), pkce.codeChallenge},
        {QStringLiteral("code_challenge_method"), pkce.codeChallengeMethod},
    };
    QStringList names;
    for (const auto& [name, value] : standard) {
        // The name is recorded before the empty-scope test, so an additional "scope" is ignored
        // even when the standard one is left out.
        names.append(name);
        if (name == QLatin1String("scope") && value.isEmpty())
            continue;
        addParameter(query, name, value);
    }
    // QMap iterates in key order, so the same additional parameters always give the same sequence.
    for (auto it = additionalParameters.cbegin(); it != additionalParameters.cend(); ++it) {
        if (!names.contains(it.key()))
            addParameter(query, it.key(), it.value());
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

OidcClient::AuthorizationRequest OidcClient::makeRequest(ServiceConfiguration configuration, QString clientID,
                                                         QStringList scopes, QUrl redirectURL, QString responseType,
                                                         QMap<QString, QString> additionalParameters)
{
    AuthorizationRequest request;
    request.configuration = std::move(configuration);
    request.clientID = std::move(clientID);
    request.scopes = std::move(scopes);
    request.redirectURL = std::move(redirectURL);
    request.responseType = std::move(responseType);
    request.additionalParameters = std::move(additionalParameters);
    // State and nonce are separate draws made for each request, so a redirect left over from an
    // earlier request does not match this one. The PKCE verifier stays in the request; the URL
    // carries only its challenge.
    request.state = SecureRandom::urlSafeString(randomBytes);
    request.nonce = SecureRandom::urlSafeString(randomBytes);
    request.pkce = PKCE::generate();
    return request;
}

std::shared_ptr<OidcBrowserSession> OidcClient::presentInBrowser(AuthorizationRequest request,
                                                                 BrowserLauncher& launcher, Completion completion)
{
    // The session has to exist before the launcher is called, since the launcher may answer at
    // once. In that case the completion runs before this function returns, and the caller receives
    // a session that is already finished.
    auto session = std::make_shared<OidcBrowserSession>(std::move(request), std::move(completion));
    // The session runs from here on: its redirect or a cancel may come before the launcher's answer, which then
    // finds it finished (or gone) and changes nothing.
    const std::weak_ptr<OidcBrowserSession> weak = session;
    // The callback holds the session weakly, so the caller must keep the returned pointer for the
    // session to go on waiting.
    launcher.open(session->request().authorizationURL(), [weak](bool opened) {
        if (opened)
            return;
        // The locked pointer keeps the session alive through fail(), whose completion may drop the
        // caller's reference.
        if (const std::shared_ptr<OidcBrowserSession> running = weak.lock())
            running->fail(OidcError::general(OidcError::browserOpenError, QStringLiteral("browser_unavailable")));
    });
    return session;
}

} // namespace tolvane
