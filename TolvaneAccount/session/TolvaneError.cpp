/*
 * Builds the library's errors and their user-facing text. The factories pass their payload to one
 * private constructor, which stores it and at once renders errorDescription() into the string that
 * what() returns. Code, field, reason and minimum version all share m_text, so the kind decides
 * what that text means.
 */
#include "TolvaneAccount/session/TolvaneError.h"

#include "TolvaneAccount/session/SignInFailureText.h"

namespace tolvane {

// m_what must stay the last member declared: members are initialised in declaration order, and
// errorDescription() reads the kind, status and text set before it. Rendering here lets the
// noexcept what() return a stored string without allocating.
TolvaneError::TolvaneError(Kind kind, std::int64_t status, std::optional<QString> text,
                           std::optional<QUrl> replacement)
    : m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
    , m_replacement(std::move(replacement))
    , m_what(errorDescription().toStdString())
{
}

TolvaneError TolvaneError::serverError(std::int64_t status, std::optional<QString> code)
{
    return TolvaneError(Kind::serverError, status, std::move(code));
}

TolvaneError TolvaneError::malformedResponse(std::optional<QString> field)
{
    return TolvaneError(Kind::malformedResponse, 0, std::move(field));
}

TolvaneError TolvaneError::authorizationFailed(QString reason)
{
    return TolvaneError(Kind::authorizationFailed, 0, std::move(reason));
}

TolvaneError TolvaneError::keychainFailure(std::int32_t status)
{
    return TolvaneError(Kind::keychainFailure, status);
}

// The replacement does not appear in the description; a caller that wants to offer the link reads
// replacement().
TolvaneError TolvaneError::clientKilled(std::optional<QUrl> replacement)
{
    return TolvaneError(Kind::clientKilled, 0, std::nullopt, std::move(replacement));
}

TolvaneError TolvaneError::requiresUpgrade(QString minVersion)
{
    return TolvaneError(Kind::requiresUpgrade, 0, std::move(minVersion));
}

TolvaneError TolvaneError::dpopUnavailable(QString reason)
{
    return TolvaneError(Kind::dpopUnavailable, 0, std::move(reason));
}

QString TolvaneError::errorDescription() const
{
    const QString number = QString::number(m_status);
    // There is no default, so a compiler that warns about unhandled enumerators can point out a
    // new Kind without a text.
    switch (m_kind) {
    case Kind::serverError:
        // For status 503 with code "busy" this gives "Server error (503 — busy)."; without a code
        // it gives "Server error (503)."
        return m_text ? QStringLiteral("Server error (") + number + QStringLiteral(" \u2014 ") + *m_text
                            + QStringLiteral(").")
                      : QStringLiteral("Server error (") + number + QStringLiteral(").");
    case Kind::malformedResponse:
        return m_text ? QStringLiteral("Couldn't read the server response (") + *m_text + QStringLiteral(").")
                      : QStringLiteral("Couldn't read the server response.");
    case Kind::authorizationFailed:
        // The reason goes through SignInFailureText here, while dpopUnavailable below shows its
        // reason as it stands.
        return QStringLiteral("Sign-in failed: ") + SignInFailureText::sentence(reason());
    case Kind::keychainFailure:
        return QStringLiteral("Couldn't read your stored sign-in (") + number + QStringLiteral(").");
    case Kind::clientKilled:
        return QStringLiteral("This version is no longer supported. Please update.");
    case Kind::requiresUpgrade:
        return QStringLiteral("Please update to version ") + minVersion() + QStringLiteral(" or later.");
    case Kind::dpopUnavailable:
        return QStringLiteral("Device security key unavailable: ") + reason();
    case Kind::notSignedIn:
        return QStringLiteral("Sign in to continue.");
    case Kind::sessionExpired:
        return QStringLiteral("Your session expired. Please sign in again.");
    case Kind::networkUnavailable:
        return QStringLiteral("Can't reach the network. Try again.");
    case Kind::authorizationCancelled:
        return QStringLiteral("Sign-in was cancelled.");
    }
    return {};
}

} // namespace tolvane
