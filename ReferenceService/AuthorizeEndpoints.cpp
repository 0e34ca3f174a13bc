/*
 * Serves the browser half of an authorization code sign-in with PKCE. authorize checks the
 * request, stores a pending row under the hash of a fresh id and shows a form that carries the id;
 * decision finds the row by the same hash, deletes it and redirects to the stored address with a
 * code or a refusal. The store is all that the two steps share, so the form sends back only the id
 * and the choice. HTML pages and redirects both leave with the headers of addPageHeaders, while
 * discovery answers in plain JSON.
 */
#include "ReferenceService/AuthorizeEndpoints.h"

#include "ReferenceService/Jose.h"
#include "ReferenceService/Replies.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

namespace identity {

namespace {

// 'unsafe-inline' is needed for the style element that page() writes into the document.
// form-action names the vostrand: scheme because the form's post is answered with a redirect
// there, and browsers may apply form-action to the redirect as well as to the first target.
constexpr const char* kPageSecurity =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' vostrand:; frame-ancestors 'none'; "
    "base-uri 'none'";

void addPageHeaders(ServiceResponse& response)
{
    response.setHeader("Content-Security-Policy", kPageSecurity);
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Referrer-Policy", "no-referrer");
    // The sign-in page holds a single-use request id and the approving redirect holds a code, so
    // neither may stay in a cache.
    response.setHeader("Cache-Control", "no-store");
}

const char* kStyle = "body{font-family:sans-serif;max-width:28em;margin:4em auto;padding:0 1em;color:#222}"
                     "h1{font-size:1.4em}.who{color:#555}form{margin-top:2em;display:flex;gap:1em}"
                     "button{font-size:1em;padding:.5em 1.5em}";

// Escapes the title but inserts bodyHtml as it is: callers must escape whatever they put into it.
// The three values go in through one arg() call, which substitutes in a single pass, so a "%1"
// inside the body stays text; chained calls would replace it.
ServiceResponse page(int status, const QString& title, const QString& bodyHtml)
{
    ServiceResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    addPageHeaders(response);
    response.body = QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>%1</title>"
                                   "<style>%2</style></head><body>%3</body></html>")
                        .arg(title.toHtmlEscaped(), QLatin1String(kStyle), bodyHtml)
                        .toUtf8();
    return response;
}

ServiceResponse errorPage(int status, const QString& message)
{
    return page(status, QStringLiteral("Sign-in problem"),
                QStringLiteral("<h1>Sign-in problem</h1><p>%1</p>").arg(message.toHtmlEscaped()));
}

QString providerName(const QString& provider)
{
    if (provider == QLatin1String("apple"))
        return QStringLiteral("Apple");
    if (provider == QLatin1String("google"))
        return QStringLiteral("Google");
    if (provider == QLatin1String("email"))
        return QStringLiteral("Email");
    // authorize refuses unknown providers before it builds the page, so there this name stands for
    // a request that named none.
    return QStringLiteral("Vostrand account");
}

// One value per name: a repeated parameter makes the request ambiguous (RFC 6749 section 3.1).
bool singleValued(const QUrlQuery& query)
{
    QStringList seen;
    for (const auto& item : query.queryItems()) {
        // For "state=a&state=b" the second "state" is already in the list and the whole query is
        // rejected, even when both values are equal.
        if (seen.contains(item.first))
            return false;
        seen.append(item.first);
    }
    return true;
}

// A page of another site loading this one as an image, a script, a frame or a fetch. Browsers that send the Fetch
// Metadata headers say so; the app's own browser start is a navigation with no initiating site ("none").
bool isCrossSiteSubresource(const ServiceRequest& request)
{
    const QByteArray site = request.header("Sec-Fetch-Site").toLower();
    // A missing header counts as harmless, since browsers without Fetch Metadata must still be
    // able to sign in. "same-site" is not in this list and goes through the same checks as
    // "cross-site".
    if (site.isEmpty() || site == "none" || site == "same-origin")
        return false;
    const QByteArray mode = request.header("Sec-Fetch-Mode").toLower();
    const QByteArray destination = request.header("Sec-Fetch-Dest").toLower();
    // A link followed from another site has mode "navigate" and destination "document" and passes.
    // A frame also navigates, but its destination is "iframe", so the second half catches it. An
    // image has mode "no-cors" and fails on the first half. An absent header decides nothing.
    return (!mode.isEmpty() && mode != "navigate") || (!destination.isEmpty() && destination != "document");
}

} // namespace

void AuthorizeEndpoints::keepRoomForOneMore()
{
    // Any page can make a browser ask for sign-in pages; expired ones go, and the oldest beyond the cap.
    m_context.store.run(QStringLiteral("DELETE FROM authorize_requests WHERE expires_at <= ?"),
                        {m_context.nowSeconds()});
    // Leaves at most 19 rows, so that the insert that follows makes 20. With 20 rows stored the
    // limit is 20 - 19 = 1 and the oldest goes; with 5 it would be -14, which SQLite takes as no
    // limit at all, hence max(0, ...). Every row gets the same lifetime, so expires_at orders them
    // by age, and rowid settles ties within a second.
    m_context.store.run(QStringLiteral("DELETE FROM authorize_requests WHERE rowid IN (SELECT rowid FROM "
                                       "authorize_requests ORDER BY expires_at, rowid LIMIT max(0, "
                                       "(SELECT count(*) FROM authorize_requests) - ?))"),
                        {kMaxPendingRequests - 1});
}

// The lists have to agree with what authorize accepts: response type "code" and challenge method
// "S256" are the only ones it lets through. The authorization endpoint is built from the origin
// and the token endpoint from the issuer, so the two may have different bases.
ServiceResponse AuthorizeEndpoints::discovery(const ServiceRequest&)
{
    const QString issuer = QString::fromLatin1(m_context.issuer);
    return jsonReply(
        200, QJsonObject{
                 {QStringLiteral("issuer"), issuer},
                 {QStringLiteral("authorization_endpoint"), QString::fromLatin1(m_context.origin + "/authorize")},
                 {QStringLiteral("token_endpoint"), issuer + QStringLiteral("/api/app-sessions/exchange")},
                 {QStringLiteral("response_types_supported"), QJsonArray{QStringLiteral("code")}},
                 {QStringLiteral("grant_types_supported"),
                  QJsonArray{QStringLiteral("authorization_code"), QStringLiteral("refresh_token")}},
                 {QStringLiteral("code_challenge_methods_supported"), QJsonArray{QStringLiteral("S256")}},
                 {QStringLiteral("token_endpoint_auth_methods_supported"), QJsonArray{QStringLiteral("none")}},
                 {QStringLiteral("scopes_supported"),
                  QJsonArray{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")}},
                 {QStringLiteral("subject_types_supported"), QJsonArray{QStringLiteral("public")}},
                 {QStringLiteral("dpop_signing_alg_values_supported"), QJsonArray{QStringLiteral("ES256")}},
                 {QStringLiteral("authorization_response_iss_parameter_supported"), true},
             });
}

ServiceResponse AuthorizeEndpoints::redirect(const QString& redirectUri,
                                             const QList<QPair<QString, QString>>& parameters) const
{
    QByteArray location = redirectUri.toUtf8();
    // The first parameter opens the query, so redirectUri must not bring a query of its own. Names
    // and values are percent-encoded: a state of "a&b" becomes "state=a%26b" and cannot add a
    // parameter.
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        location += separator + QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        separator = '&';
    }
    ServiceResponse response;
    response.status = 302;
    response.headers = {{"Location", location}, {"Content-Length", "0"}};
    addPageHeaders(response);
    return response;
}

ServiceResponse AuthorizeEndpoints::authorize(const ServiceRequest& request)
{
    if (isCrossSiteSubresource(request))
        return errorPage(403, QStringLiteral("Open the sign-in page from Vostrand."));
    const QUrlQuery query(QString::fromUtf8(request.query()));
    const auto value = [&](const char* name) { return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    // Comes before any value is used, because queryItemValue returns only the first of several
    // values with the same name.
    if (!singleValued(query))
        return errorPage(400, QStringLiteral("The sign-in request repeats a parameter."));
    if (value("client_id") != QLatin1String(kClientId))
        return errorPage(400, QStringLiteral("The sign-in request names an unknown application."));
    if (value("redirect_uri") != QLatin1String(kRedirectUri))
        return errorPage(400, QStringLiteral("The sign-in request names an unknown return address."));

    const QString iss = QString::fromLatin1(m_context.issuer);
    const QString state = value("state");
    // Usable only from here on: client and return address have been checked, so errors may now
    // travel to the app by redirect instead of ending on an error page. It sends the constant
    // address, not the one in the request, and leaves state out when the request had none.
    const auto refuse = [&](const char* error) {
        QList<QPair<QString, QString>> parameters{{QStringLiteral("error"), QLatin1String(error)}};
        if (!state.isEmpty())
            parameters.append({QStringLiteral("state"), state});
        parameters.append({QStringLiteral("iss"), iss});
        return redirect(QLatin1String(kRedirectUri), parameters);
    };
    if (value("response_type") != QLatin1String("code"))
        return refuse("unsupported_response_type");
    // A SHA-256 hash of 32 bytes takes 43 base64url characters without padding: 256 bits at 6 a
    // character, rounded up.
    static const QRegularExpression challengePattern(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QString provider = value("provider");
    const QString prompt = value("prompt");
    const bool knownProvider = provider.isEmpty() || provider == QLatin1String("apple")
                               || provider == QLatin1String("google") || provider == QLatin1String("email");
    // provider and prompt are optional, so an empty value passes for them; the other parameters
    // must be present. decision relies on state being non-empty here, as it sends the stored state
    // back without checking.
    if (state.isEmpty() || state.size() > 512 || value("code_challenge_method") != QLatin1String("S256")
        || !challengePattern.match(value("code_challenge")).hasMatch() || value("tolvane_app_slug").isEmpty()
        || value("tolvane_client_version").isEmpty() || value("tolvane_lib_version").isEmpty() || !knownProvider
        || (!prompt.isEmpty() && prompt != QLatin1String("select_account")))
        return refuse("invalid_request");

    // The plain id goes only into the form; the table gets its hash. Room is made after all the
    // checks, so that a refused request never pushes out a pending one.
    const QByteArray requestId = newSecret("");
    keepRoomForOneMore();
    // A request without a provider stores SQL NULL instead of an empty string. State, challenge
    // and slug are kept here and not in the form, so the browser cannot change them between the
    // page and the decision.
    m_context.store.run(QStringLiteral("INSERT INTO authorize_requests (id_hash, state, code_challenge, redirect_uri, "
                                       "app_slug, provider, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                        {sha256(requestId), state, value("code_challenge"), QLatin1String(kRedirectUri),
                         value("tolvane_app_slug"), provider.isEmpty() ? QVariant() : QVariant(provider),
                         m_context.nowSeconds() + kPageSeconds});

    const QString body =
        QStringLiteral("<h1>Sign in to Vostrand on this computer</h1>"
                       "<p>Provider: <strong>%1</strong></p><p class=\"who\">Account: %2</p>"
                       "<form method=\"post\" action=\"/authorize/decision\">"
                       "<input type=\"hidden\" name=\"request_id\" value=\"%3\">"
                       "<button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
                       "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button></form>")
            .arg(providerName(provider).toHtmlEscaped(), m_context.accountEmail.toHtmlEscaped(),
                 QString::fromLatin1(requestId));
    return page(200, QStringLiteral("Sign in to Vostrand"), body);
}

ServiceResponse AuthorizeEndpoints::decision(const ServiceRequest& request)
{
    const QByteArray origin = request.header("Origin");
    if (!origin.isEmpty() && origin != m_context.origin)
        return errorPage(403, QStringLiteral("This decision did not come from the sign-in page."));
    // Drops parameters before comparing: "application/x-www-form-urlencoded; charset=UTF-8" is
    // accepted.
    const QByteArray type = request.header("Content-Type").split(';').first().trimmed().toLower();
    if (type != "application/x-www-form-urlencoded")
        return errorPage(415, QStringLiteral("The sign-in form was sent in an unexpected form."));

    // Forms encode a space as '+', which QUrlQuery leaves alone. The replacement has to precede
    // the decoding: a real plus arrives as "%2B" and only becomes '+' afterwards, so it survives.
    QByteArray form = request.body;
    form.replace('+', ' ');
    const QUrlQuery fields(QString::fromUtf8(form));
    const QByteArray requestId = fields.queryItemValue(QStringLiteral("request_id"), QUrl::FullyDecoded).toLatin1();
    const QString choice = fields.queryItemValue(QStringLiteral("decision"), QUrl::FullyDecoded);
    if (!singleValued(fields) || (choice != QLatin1String("approve") && choice != QLatin1String("deny")))
        return errorPage(400, QStringLiteral("The sign-in form is incomplete."));

    const QByteArray idHash = sha256(requestId);
    QSqlQuery row = m_context.store.run(
        QStringLiteral("SELECT state, code_challenge, redirect_uri, app_slug, expires_at FROM authorize_requests "
                       "WHERE id_hash = ?"),
        {idHash});
    // Unknown, used and expired ids get the same answer. A row whose expires_at equals the current
    // second is already expired, the same boundary that keepRoomForOneMore deletes by. row.next()
    // must succeed before any value is read.
    if (requestId.isEmpty() || !row.next() || row.value(4).toLongLong() <= m_context.nowSeconds())
        return errorPage(400, QStringLiteral("This sign-in request has expired or was already used. "
                                             "Start the sign-in again from Vostrand."));
    const QString state = row.value(0).toString();
    const QString challenge = row.value(1).toString();
    const QString redirectUri = row.value(2).toString();
    const QString appSlug = row.value(3).toString();
    // Deleted for both choices and before either reply, which makes the id single-use: sending the
    // form again finds no row and gets the error above. The values have been copied out by now, as
    // the code's row and the redirect still need them.
    m_context.store.run(QStringLiteral("DELETE FROM authorize_requests WHERE id_hash = ?"), {idHash});

    const QString iss = QString::fromLatin1(m_context.issuer);
    if (choice == QLatin1String("deny"))
        return redirect(redirectUri, {{QStringLiteral("error"), QStringLiteral("access_denied")},
                                      {QStringLiteral("state"), state},
                                      {QStringLiteral("iss"), iss}});

    // As with the request id, only the hash is stored; the plain code exists in the redirect
    // alone. Its row takes over the challenge, return address and slug from the deleted one, so
    // they stay tied to what authorize checked, and it expires after 300 seconds, half the time
    // the page had.
    const QByteArray code = newSecret("tac_");
    m_context.store.run(QStringLiteral("INSERT INTO codes (hash, kind, account_id, code_challenge, redirect_uri, "
                                       "app_slug, expires_at) VALUES (?, 'oauth', ?, ?, ?, ?, ?)"),
                        {sha256(code), m_context.accountId, challenge, redirectUri, appSlug,
                         m_context.nowSeconds() + 5 * 60});
    return redirect(redirectUri, {{QStringLiteral("code"), QString::fromLatin1(code)},
                                  {QStringLiteral("state"), state},
                                  {QStringLiteral("iss"), iss}});
}

} // namespace identity
