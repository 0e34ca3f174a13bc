#pragma once

#include <QString>

namespace tolvane {

// What the user reads after "Sign-in failed: " for the reason of TolvaneError::authorizationFailed. The reasons are
// codes (ours, the OpenID client's, an OAuth "error" from the redirect, a transport error's domain and number) and
// stay codes in log lines and analytics; the user gets a short sentence for each. An OAuth code we do not know is
// kept in brackets after a general sentence, so support can still tell it.
namespace SignInFailureText {

QString sentence(const QString& reason);

// The sentences that more than one reason shares.
inline const QString unreachable =
    QStringLiteral("The sign-in service can't be reached. Make sure it is running, then try again.");
inline const QString untrusted = QStringLiteral("The sign-in service sent an answer that couldn't be trusted.");
inline const QString timedOut = QStringLiteral("The sign-in service took too long to answer. Please try again.");

} // namespace SignInFailureText

} // namespace tolvane
