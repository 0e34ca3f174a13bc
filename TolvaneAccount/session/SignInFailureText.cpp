/*
 * Turns the reason of a failed sign-in into the sentence shown to the user. sentence() tries three
 * steps in order: an exact lookup in a fixed table, then the "<domain> error <number>" form of
 * transport failures, and last a general sentence that quotes the reason. A step is reached only
 * when the one before found nothing, so a table entry wins over the other two.
 */
#include "TolvaneAccount/session/SignInFailureText.h"

#include "Platform/TransportError.h"

#include <QHash>

namespace tolvane {

namespace {

// QNetworkReply::TimeoutError.
constexpr int networkTimeout = 4;

// Built on the first call and shared by later ones; C++ makes that first build thread-safe. Keys
// must match exactly, case included. The shared sentences are copied in at that moment, so the
// first call has to come after the header's strings are initialised.
const QHash<QString, QString>& sentences()
{
    using namespace SignInFailureText;
    static const QHash<QString, QString> table {
        // The browser and the redirect (RFC 6749 section 4.1.2.1).
        {QStringLiteral("access_denied"), QStringLiteral("Access was denied in the browser.")},
        {QStringLiteral("temporarily_unavailable"),
         QStringLiteral("The sign-in service is busy right now. Please try again in a minute.")},
        {QStringLiteral("server_error"), QStringLiteral("The sign-in service ran into a problem. Please try again.")},
        {QStringLiteral("invalid_request"), QStringLiteral("The sign-in service did not accept this app's request.")},
        {QStringLiteral("unauthorized_client"), QStringLiteral("The sign-in service does not accept this app.")},
        {QStringLiteral("unsupported_response_type"),
         QStringLiteral("The sign-in service does not accept this app's request.")},
        {QStringLiteral("invalid_scope"), QStringLiteral("The sign-in service did not accept this app's request.")},
        {QStringLiteral("invalid_error"), untrusted},
        // The OpenID client and the OAuth driver.
        {QStringLiteral("discovery_failed"), unreachable},
        {QStringLiteral("discovery_empty"), unreachable},
        {QStringLiteral("issuer_mismatch"), untrusted},
        {QStringLiteral("empty_response"), untrusted},
        {QStringLiteral("browser_unavailable"), QStringLiteral("No web browser could be opened for signing in.")},
        {QStringLiteral("sign_in_already_in_progress"), QStringLiteral("Another sign-in is still in progress.")},
        // The account manager and the application.
        {QStringLiteral("sign_in_unavailable"), QStringLiteral("Signing in is not available in this version.")},
        {QStringLiteral("unavailable"), QStringLiteral("Signing in is not available right now.")},
        {QStringLiteral("unexpected_error"), QStringLiteral("Something unexpected went wrong. Please try again.")},
        {QStringLiteral("siwa_unavailable"), QStringLiteral("Sign in with Apple is not available on this computer.")},
        {QStringLiteral("siwa_missing_credential"), QStringLiteral("Apple did not return a usable sign-in.")},
        {QStringLiteral("siwa_missing_authcode"), QStringLiteral("Apple did not return a usable sign-in.")},
        {QStringLiteral("apple_authcode_unavailable"), QStringLiteral("Apple did not return a usable sign-in.")},
    };
    return table;
}

// "<domain> error <number>", the text a TransportError gives as a reason.
std::optional<QString> transportSentence(const QString& reason)
{
    using platform::TransportError;
    for (const QString& domain : {TransportError::transportDomain, TransportError::networkDomain}) {
        // With " error " in the prefix, a domain that is merely the beginning of a longer one does
        // not match.
        const QString prefix = domain + QStringLiteral(" error ");
        if (!reason.startsWith(prefix))
            continue;
        bool isNumber = false;
        // The rest of the text must convert as a whole. Letters after the number make it fail, and
        // the reason then gets the general sentence.
        const int code = reason.mid(prefix.size()).toInt(&isNumber);
        if (!isNumber)
            return std::nullopt;
        // Each domain has its own number for a time-out, so the domain picks the one to compare
        // with. In networkDomain, 4 gives the time-out sentence and any other number the one for
        // an unreachable service.
        const bool timedOut = domain == TransportError::transportDomain ? code == TransportError::timedOut
                                                                        : code == networkTimeout;
        return timedOut ? SignInFailureText::timedOut : SignInFailureText::unreachable;
    }
    return std::nullopt;
}

} // namespace

QString SignInFailureText::sentence(const QString& reason)
{
    const auto known = sentences().constFind(reason);
    // Comparing the two iterators is valid because sentences() returns the same table each time.
    if (known != sentences().constEnd())
        return *known;
    if (const auto transport = transportSentence(reason))
        return *transport;
    const QString general = QStringLiteral("The sign-in service reported a problem");
    // Without this case an empty reason would leave empty brackets. An unlisted code such as "foo"
    // ends the sentence with "(foo)."
    if (reason.isEmpty())
        return general + QLatin1Char('.');
    return general + QStringLiteral(" (") + reason + QStringLiteral(").");
}

} // namespace tolvane
