#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tolvane {

// A failure of the OpenID Connect client (discovery, the browser flow, the authorization response). `reason` is one
// of our own fixed texts, never server text: it becomes the reason of TolvaneError::authorizationFailed, while the
// domain and the code are what logs may carry.
class OidcError : public std::exception {
public:
    // The client's own failures.
    static inline const QString generalDomain = QStringLiteral("OidcGeneral");
    // An "error" returned on the redirect (RFC 6749 section 4.1.2.1); the code numbers the standard values.
    static inline const QString oauthDomain = QStringLiteral("OidcOAuthAuthorization");

    enum GeneralCode {
        invalidDiscoveryDocument = -2,
        userCancelled = -3, // the user, the program or the time-out ended the flow
        networkError = -5,
        serverError = -6,
        issuerMismatch = -8,
        invalidResponse = -9,
        browserOpenError = -11,
        insecureEndpoint = -12,
    };
    enum OAuthCode {
        otherOAuthError = -1,
        invalidRequest = -2,
        unauthorizedClient = -3,
        accessDenied = -4,
        unsupportedResponseType = -5,
        invalidScope = -6,
        oauthServerError = -7,
        temporarilyUnavailable = -8,
    };

    OidcError(QString domain, int code, QString reason);
    static OidcError general(GeneralCode code, QString reason) { return {generalDomain, code, std::move(reason)}; }
    static OidcError cancelled() { return general(userCancelled, QStringLiteral("cancelled")); }
    // From the redirect's "error" value: kept when it is a short RFC 6749 error code, else "invalid_error".
    static OidcError fromOAuthError(const QString& error);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& reason() const { return m_reason; }
    bool isCancellation() const { return m_domain == generalDomain && m_code == userCancelled; }
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const OidcError& a, const OidcError& b)
    {
        return a.m_domain == b.m_domain && a.m_code == b.m_code && a.m_reason == b.m_reason;
    }

private:
    QString m_domain;
    int m_code;
    QString m_reason;
    std::string m_what;
};

} // namespace tolvane
