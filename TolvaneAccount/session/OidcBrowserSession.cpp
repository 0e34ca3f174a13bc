/*
 * Decides whether an incoming URL answers one authorization request and reports the outcome to
 * that request's completion. The URL passes the address check, the query parser and the state
 * comparison, and failing one of them leaves the session waiting. After that it is consumed, and
 * issuer, OAuth error and code are looked at in that order. Success, failure and cancellation meet
 * in one function that empties the stored completion, which is what marks the session finished.
 */
#include "TolvaneAccount/session/OidcBrowserSession.h"

#include "Platform/SameBytes.h"

#include <QHash>

namespace tolvane {

namespace {

// Ports compare as QUrl reports them, -1 when absent, so an explicit port does not match a
// redirect without one. Query and fragment are not compared here.
bool isRedirect(const QUrl& url, const QUrl& redirect)
{
    return url.scheme().compare(redirect.scheme(), Qt::CaseInsensitive) == 0
           && url.host().compare(redirect.host(), Qt::CaseInsensitive) == 0 && url.port() == redirect.port()
           && url.userInfo().isEmpty() && url.path(QUrl::FullyEncoded) == redirect.path(QUrl::FullyEncoded);
}

// The callback's query as form fields; a name given twice makes the answer ambiguous, so it is not ours.
std::optional<QHash<QString, QString>> queryFields(const QUrl& url)
{
    QHash<QString, QString> fields;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& item : query.split('&')) {
        if (item.isEmpty())
            continue;
        const qsizetype equals = item.indexOf('=');
        QByteArray name = item.left(equals < 0 ? item.size() : equals);
        QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
        // Plus signs become spaces before percent-decoding: "a+b%2B" gives "a b+", while the
        // reverse order would lose the encoded plus.
        name.replace('+', ' ');
        value.replace('+', ' ');
        // Duplicates are found by decoded name, so "state" and "st%61te" count as the same
        // parameter.
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
        if (fields.contains(key))
            return std::nullopt;
        fields.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

} // namespace

OidcBrowserSession::OidcBrowserSession(OidcClient::AuthorizationRequest request, OidcClient::Completion completion)
    : m_request(std::move(request))
    , m_completion(std::move(completion))
{
}

bool OidcBrowserSession::resumeExternalUserAgentFlow(const QUrl& url)
{
    if (isFinished() || !url.isValid() || url.toEncoded().size() > maxCallbackBytes
        || !isRedirect(url, m_request.redirectURL))
        return false;
    const auto fields = queryFields(url);
    if (!fields)
        return false;
    const auto state = fields->constFind(QStringLiteral("state"));
    if (state == fields->cend() || !platform::sameBytes(state->toUtf8(), m_request.state.toUtf8()))
        return false;

    // RFC 9207: the answer must come from the issuer we asked, checked before anything else in it is believed.
    const auto iss = fields->constFind(QStringLiteral("iss"));
    // An issuer that is present must match even when discovery did not announce the parameter.
    const bool issuerMatches = iss == fields->cend() ? !m_request.configuration.issuerParameterSupported
                                                     : *iss == m_request.configuration.issuer;
    if (!issuerMatches) {
        fail(OidcError::general(OidcError::issuerMismatch, QStringLiteral("issuer_mismatch")));
        return true;
    }
    const auto error = fields->constFind(QStringLiteral("error"));
    if (error != fields->cend()) {
        fail(OidcError::fromOAuthError(*error));
        return true;
    }
    OidcClient::AuthorizationResponse response;
    response.state = *state;
    const auto code = fields->constFind(QStringLiteral("code"));
    // An absent or empty code still completes as a response, with authorizationCode unset, so the
    // receiver has to check it.
    if (code != fields->cend() && !code->isEmpty())
        response.authorizationCode = *code;
    complete(std::move(response), std::nullopt);
    return true;
}

void OidcBrowserSession::cancel()
{
    fail(OidcError::cancelled());
}

void OidcBrowserSession::fail(const OidcError& error)
{
    complete(std::nullopt, error);
}

void OidcBrowserSession::complete(std::optional<OidcClient::AuthorizationResponse> response,
                                  std::optional<OidcError> error)
{
    if (!m_completion)
        return;
    // Taken out first: the completion may release this session.
    const OidcClient::Completion completion = std::move(m_completion);
    // A moved-from std::function has an unspecified value, so it is cleared explicitly;
    // isFinished() is then true while the completion runs, and a nested cancel() does nothing.
    m_completion = nullptr;
    completion(std::move(response), std::move(error));
}

} // namespace tolvane
