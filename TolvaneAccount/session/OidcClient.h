#pragma once

#include "Platform/CancelToken.h"
#include "Platform/HttpTransport.h"
#include "TolvaneAccount/session/OidcError.h"
#include "TolvaneAccount/session/PKCE.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

class BrowserLauncher;
class OidcBrowserSession;

// Our own small OpenID Connect client for a public native client: issuer discovery, an authorization request with
// state, nonce and PKCE (S256), and the browser flow that ends on the application's redirect URI. It never exchanges
// the code (the identity client does that) and never holds a client secret.
class OidcClient {
public:
    // What discovery gave us; both URLs already passed TolvaneConfig::isSecureEndpoint.
    struct ServiceConfiguration {
        QString issuer; // equal to the issuer URL we asked with, character for character
        QUrl authorizationEndpoint;
        // "authorization_response_iss_parameter_supported": the redirect must then carry "iss" (RFC 9207).
        bool issuerParameterSupported = false;

        friend bool operator==(const ServiceConfiguration&, const ServiceConfiguration&) = default;
    };

    struct AuthorizationRequest {
        ServiceConfiguration configuration;
        QString clientID;
        QStringList scopes;
        QUrl redirectURL;
        QString responseType;
        QMap<QString, QString> additionalParameters;
        QString state; // 32 random bytes, base64url
        QString nonce; // 32 random bytes, base64url
        PKCE pkce;

        // The endpoint with the standard parameters, then the additional ones (they cannot replace a standard one).
        QUrl authorizationURL() const;
    };

    struct AuthorizationResponse {
        std::optional<QString> authorizationCode;
        std::optional<QString> state;
    };

    // Exactly once per session, with a response or an error, on the thread of the call that ended the flow.
    using Completion = std::function<void(std::optional<AuthorizationResponse>, std::optional<OidcError>)>;

    static constexpr qint64 maxDiscoveryBytes = 256 * 1024;
    static constexpr std::chrono::milliseconds discoveryTimeout {30'000};

    explicit OidcClient(std::shared_ptr<platform::HttpTransport> transport);

    // GET <issuer>/.well-known/openid-configuration: no redirect, body cap, idle timeout. Throws OidcError: a
    // transport failure keeps the transport's domain and code ("discovery_failed"); a non-2xx status, a body that is
    // not a JSON object with string "issuer" and "authorization_endpoint", or an insecure URL give
    // "discovery_failed"; an issuer other than `issuer` gives "issuer_mismatch"; the cancel token gives cancelled().
    QCoro::Task<ServiceConfiguration> discover(QUrl issuer, platform::CancelToken cancel = {}) const;

    // Fresh state, nonce and PKCE verifier from the secure random source.
    static AuthorizationRequest makeRequest(ServiceConfiguration configuration, QString clientID, QStringList scopes,
                                            QUrl redirectURL, QString responseType,
                                            QMap<QString, QString> additionalParameters);

    // Opens the request's URL through `launcher` and returns the running session. When the launcher answers that
    // no browser could open it, the session fails with "browser_unavailable": inside this call when it answers at
    // once, later from the event loop when its opener has to end first, or even after it first answered that the
    // page opened (its program failed later). Until then the session can be resumed or cancelled as any other; an
    // answer that comes after the session has ended (a redirect, a cancel, a newer sign-in's end) changes nothing.
    static std::shared_ptr<OidcBrowserSession> presentInBrowser(AuthorizationRequest request, BrowserLauncher& launcher,
                                                                Completion completion);

private:
    std::shared_ptr<platform::HttpTransport> m_transport;
};

} // namespace tolvane
