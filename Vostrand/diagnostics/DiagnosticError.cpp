/*
 * Turns the reason a report failed into user-facing text, computed once at construction so that
 * what() can return it without throwing.
 */
#include "Vostrand/diagnostics/DiagnosticError.h"

namespace vostrand {

// description() runs here and reads m_kind and m_message, so both must stay declared before
// m_what.
DiagnosticError::DiagnosticError(Kind kind, QString serverMessage)
    : m_kind(kind), m_message(std::move(serverMessage)), m_what(description().toStdString())
{
}

QString DiagnosticError::description() const
{
    switch (m_kind) {
    case Kind::server:
        return m_message;
    case Kind::notSignedIn:
        return QStringLiteral("Sign in to Vostrand before sending a report.");
    case Kind::unavailable:
        return QStringLiteral("Diagnostics are temporarily unavailable. Please try again.");
    case Kind::malformedResponse:
        return QStringLiteral("The diagnostics server returned an unexpected response.");
    }
    return {};
}

} // namespace vostrand
