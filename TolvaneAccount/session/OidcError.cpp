/*
 * Builds the client's error values and turns the redirect's "error" text into one of them. The
 * text is checked for length and characters first, then looked up among the standard names for its
 * numeric code.
 */
#include "TolvaneAccount/session/OidcError.h"

#include <array>
#include <utility>

namespace tolvane {

namespace {

// RFC 6749 appendix A.7: %x20-21 / %x23-5B / %x5D-7E. Anything longer than this is not an error code we show.
constexpr qsizetype maxErrorLength = 64;

bool isErrorCode(const QString& text)
{
    if (text.isEmpty() || text.size() > maxErrorLength)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7E || u == u'"' || u == u'\\')
            return false;
    }
    return true;
}

} // namespace

// The message reads m_domain, not the moved-from parameter, which works because m_domain is
// declared, and so initialised, before m_what. The reason is left out of it.
OidcError::OidcError(QString domain, int code, QString reason)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_reason(std::move(reason))
    , m_what("OidcError " + m_domain.toStdString() + " " + std::to_string(code))
{
}

OidcError OidcError::fromOAuthError(const QString& error)
{
    static const std::array<std::pair<const char*, OAuthCode>, 7> known {{
        {"invalid_request", invalidRequest},
        {"unauthorized_client", unauthorizedClient},
        {"access_denied", accessDenied},
        {"unsupported_response_type", unsupportedResponseType},
        {"invalid_scope", invalidScope},
        {"server_error", oauthServerError},
        {"temporarily_unavailable", temporarilyUnavailable},
    }};
    if (!isErrorCode(error))
        return {oauthDomain, otherOAuthError, QStringLiteral("invalid_error")};
    for (const auto& [name, code] : known) {
        if (error == QLatin1String(name))
            return {oauthDomain, code, error};
    }
    // A well-formed but unlisted code keeps its text under the shared number: "access_denied"
    // gives -4, "login_required" gives -1.
    return {oauthDomain, otherOAuthError, error};
}

} // namespace tolvane
