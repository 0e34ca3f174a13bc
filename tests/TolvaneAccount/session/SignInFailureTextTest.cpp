/*
 * Checks how failure reasons become the text a person reads. One table pairs each reason with its
 * sentence, and each row is tried twice: directly through sentence(), and through a TolvaneError
 * built from the same reason, which must put a fixed prefix before that sentence. The error must
 * also give the reason back unchanged.
 */
#include "Platform/TransportError.h"
#include "TolvaneAccount/session/SignInFailureText.h"
#include "TolvaneAccount/session/TolvaneError.h"

#include <gtest/gtest.h>

using tolvane::TolvaneError;
namespace SignInFailureText = tolvane::SignInFailureText;

// Every reason our drivers, the manager and the transport produce reads as a sentence; no bare code is shown except
// an OAuth code we do not know, in brackets.
TEST(SignInFailureText, EveryReasonReadsAsASentence)
{
    using platform::TransportError;
    // The text comes from what() of a real TransportError instead of being typed here, so the test
    // fails if that text and the mapping drift apart.
    const QString transport = QString::fromUtf8(TransportError::ofTransport(TransportError::unprovenService).what());
    const QString timedOut = QString::fromUtf8(TransportError::ofTransport(TransportError::timedOut).what());
    // Network error 1 must read as unreachable, while 4, in the table below, must read as timed
    // out, so the mapping has to tell network codes apart.
    const QString refused = QString::fromUtf8(TransportError::ofNetwork(1).what());
    // The last three rows cover the fallback: an unlisted reason is shown in brackets, even when
    // it is free text, and an empty reason drops the brackets so that no "()" appears.
    const struct {
        QString reason;
        QString shown;
    } cases[] {
        {QStringLiteral("access_denied"), QStringLiteral("Access was denied in the browser.")},
        {QStringLiteral("discovery_failed"), SignInFailureText::unreachable},
        {QStringLiteral("discovery_empty"), SignInFailureText::unreachable},
        {transport, SignInFailureText::unreachable},
        {refused, SignInFailureText::unreachable},
        {timedOut, SignInFailureText::timedOut},
        {QString::fromUtf8(TransportError::ofNetwork(4).what()), SignInFailureText::timedOut},
        {QStringLiteral("browser_unavailable"), QStringLiteral("No web browser could be opened for signing in.")},
        {QStringLiteral("issuer_mismatch"), SignInFailureText::untrusted},
        {QStringLiteral("empty_response"), SignInFailureText::untrusted},
        {QStringLiteral("invalid_error"), SignInFailureText::untrusted},
        {QStringLiteral("sign_in_already_in_progress"), QStringLiteral("Another sign-in is still in progress.")},
        {QStringLiteral("temporarily_unavailable"),
         QStringLiteral("The sign-in service is busy right now. Please try again in a minute.")},
        {QStringLiteral("server_error"), QStringLiteral("The sign-in service ran into a problem. Please try again.")},
        {QStringLiteral("invalid_scope"), QStringLiteral("The sign-in service did not accept this app's request.")},
        {QStringLiteral("unauthorized_client"), QStringLiteral("The sign-in service does not accept this app.")},
        {QStringLiteral("sign_in_unavailable"), QStringLiteral("Signing in is not available in this version.")},
        {QStringLiteral("unexpected_error"), QStringLiteral("Something unexpected went wrong. Please try again.")},
        {QStringLiteral("siwa_unavailable"), QStringLiteral("Sign in with Apple is not available on this computer.")},
        {QStringLiteral("siwa_missing_authcode"), QStringLiteral("Apple did not return a usable sign-in.")},
        {QStringLiteral("consent_required"), QStringLiteral("The sign-in service reported a problem (consent_required).")},
        {QStringLiteral("HttpTransport error x"), QStringLiteral("The sign-in service reported a problem (HttpTransport error x).")},
        {QString(), QStringLiteral("The sign-in service reported a problem.")},
    };
    for (const auto& c : cases) {
        // The reason is streamed into the message because the loop has no other trace of the
        // failing row.
        EXPECT_EQ(SignInFailureText::sentence(c.reason), c.shown) << c.reason.toStdString();
        const TolvaneError error = TolvaneError::authorizationFailed(c.reason);
        // For access_denied the full text is "Sign-in failed: Access was denied in the browser."
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Sign-in failed: ") + c.shown);
        EXPECT_EQ(error.reason(), c.reason) << "the code stays with the error for logs";
    }
}
