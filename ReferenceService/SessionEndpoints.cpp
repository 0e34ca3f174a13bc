/*
 * Issues, rotates and revokes sessions kept in the store. A code exchange checks the body, then
 * any DPoP proof, spends the code, and only then judges the rest before it creates a family and
 * issues a session and a refresh token under it. Refresh replaces that pair within the same
 * family. Revocation goes by the family id, which ties sessions, refresh tokens and app-data
 * tokens together. Presented codes and refresh tokens are looked up by their SHA-256.
 */
#include "ReferenceService/SessionEndpoints.h"

#include "ReferenceService/Base64Url.h"
#include "ReferenceService/Jose.h"
#include "ReferenceService/Replies.h"
#include "ReferenceService/Rfc3339.h"

#include <QRegularExpression>
#include <QSqlQuery>

#include <chrono>

namespace identity {

namespace {

// An unknown, used or expired code gets this same answer, so the reply does not tell the caller
// which it was.
ServiceResponse invalidGrant() { return errorReply(400, QStringLiteral("invalid_grant")); }
ServiceResponse invalidRequest() { return errorReply(400, QStringLiteral("invalid_request")); }
ServiceResponse badProof() { return errorReply(400, QStringLiteral("invalid_dpop_proof")); }

QString timeText(qint64 seconds)
{
    return formatRfc3339(SystemTime(std::chrono::seconds(seconds)));
}

bool isPkceVerifier(const QString& verifier)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    return pattern.match(verifier).hasMatch();
}

} // namespace

// Returns true with *jkt untouched when the header is absent, so callers pass in an empty key and
// read empty as "no proof". False means that a proof was sent and refused.
bool SessionEndpoints::tokenEndpointProof(const ServiceRequest& request, QByteArray* jkt)
{
    const int proofs = headerCount(request.headers, "DPoP");
    if (proofs == 0)
        return true;
    // header() returns only the first match, so a second proof would go unread; the request is
    // refused instead.
    if (proofs > 1)
        return false;
    // The path goes in without its query, because a proof's htu claim carries none.
    const auto key = m_context.dpop.verify(request.header("DPoP"), request.method, m_context.urlOf(request.path()),
                                           nullptr);
    if (!key)
        return false;
    *jkt = *key;
    return true;
}

// The stored code hash lets a later replay of the code find this family. Without a proof jkt is
// stored as NULL, which refresh reads back as an empty key, meaning not bound yet.
qint64 SessionEndpoints::newFamily(const QByteArray& codeHash, const QByteArray& jkt, const QString& appSlug,
                                   const std::optional<QString>& installId)
{
    QSqlQuery insert = m_context.store.run(
        QStringLiteral("INSERT INTO families (code_hash, account_id, jkt, app_slug, install_id, created_at) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        {codeHash, m_context.accountId, jkt.isEmpty() ? QVariant() : QVariant(QString::fromLatin1(jkt)), appSlug,
         installId ? QVariant(*installId) : QVariant(), m_context.nowSeconds()});
    return insert.lastInsertId().toLongLong();
}

// Adds one session and one refresh token to an existing family without retiring older ones.
// Refresh must do that first: its UPDATE covers every session of the family and would revoke the
// new one if it ran afterwards.
SessionEndpoints::Issued SessionEndpoints::issue(qint64 familyId)
{
    Issued issued{newSecret("tas_"), newSecret("tar_"), m_context.nowSeconds() + kSessionSeconds};
    m_context.store.run(QStringLiteral("INSERT INTO sessions (tas_hash, family_id, expires_at) VALUES (?, ?, ?)"),
                        {sha256(issued.tas), familyId, issued.expiresAt});
    m_context.store.run(
        QStringLiteral("INSERT INTO refresh_tokens (hash, family_id, expires_at) VALUES (?, ?, ?)"),
        {sha256(issued.refreshToken), familyId, m_context.nowSeconds() + kRefreshSeconds});
    return issued;
}

// Family, session and refresh rows are flagged rather than deleted, so a code hash still leads to
// its family and an old refresh token is still found. App-data rows are removed.
void SessionEndpoints::revokeFamily(qint64 familyId)
{
    m_context.store.run(QStringLiteral("UPDATE families SET revoked = 1 WHERE id = ?"), {familyId});
    m_context.store.run(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE family_id = ?"), {familyId});
    m_context.store.run(QStringLiteral("UPDATE refresh_tokens SET spent = 1 WHERE family_id = ?"), {familyId});
    m_context.store.run(QStringLiteral("DELETE FROM app_data_tokens WHERE family_id = ?"), {familyId});
}

void SessionEndpoints::revokeFamiliesOfCode(const QByteArray& codeHash)
{
    QSqlQuery families = m_context.store.run(QStringLiteral("SELECT id FROM families WHERE code_hash = ?"), {codeHash});
    // The ids are collected first, so the SELECT has been read to its end before revokeFamily
    // starts writing. A used code that never led to a session has no family, and the loop does
    // nothing.
    QList<qint64> ids;
    while (families.next())
        ids.append(families.value(0).toLongLong());
    for (const qint64 id : ids)
        revokeFamily(id);
}

bool SessionEndpoints::spendCode(const QByteArray& codeHash, bool alreadyUsed)
{
    if (alreadyUsed) {
        revokeFamiliesOfCode(codeHash);
        return false;
    }
    // Spent by any attempt: a code whose verifier is wrong cannot be tried again.
    m_context.store.run(QStringLiteral("UPDATE codes SET used = 1 WHERE hash = ?"), {codeHash});
    return true;
}

QJsonObject SessionEndpoints::sessionReply(const Issued& issued, const QString& appSlug) const
{
    return QJsonObject{{QStringLiteral("tas"), QString::fromLatin1(issued.tas)},
                       {QStringLiteral("refresh_token"), QString::fromLatin1(issued.refreshToken)},
                       {QStringLiteral("expires_in"), kSessionSeconds},
                       {QStringLiteral("expires_at"), timeText(issued.expiresAt)},
                       {QStringLiteral("tolvane_account_id"), m_context.accountId},
                       {QStringLiteral("email"), m_context.accountEmail},
                       {QStringLiteral("app_slug"), appSlug}};
}

ServiceResponse SessionEndpoints::exchange(const ServiceRequest& request, const QJsonObject& body)
{
    JsonFields fields{body};
    const QString appSlug = fields.requiredString("app_slug", 64);
    const QString code = fields.requiredString("code", 256);
    const auto verifier = fields.optionalString("code_verifier", 256);
    const auto redirectUri = fields.optionalString("redirect_uri", 512);
    const auto installId = fields.optionalString("install_id", 128);
    fields.optionalString("client_version", 64);
    // Neither a malformed body nor a refused proof reaches spendCode, so the client can correct
    // the request and use the code again.
    if (!fields.ok)
        return invalidRequest();
    QByteArray jkt;
    if (!tokenEndpointProof(request, &jkt))
        return badProof();

    const QByteArray codeHash = sha256(code.toUtf8());
    QSqlQuery row = m_context.store.run(
        QStringLiteral("SELECT code_challenge, redirect_uri, app_slug, expires_at, used FROM codes "
                       "WHERE hash = ? AND kind = 'oauth'"),
        {codeHash});
    if (!row.next())
        return invalidGrant();
    if (!spendCode(codeHash, row.value(4).toInt() != 0))
        return invalidGrant();
    const QString challenge = row.value(0).toString();
    const QString storedRedirect = row.value(1).toString();
    const QString storedSlug = row.value(2).toString();
    const qint64 expiresAt = row.value(3).toLongLong();
    // From here on a failure costs the code. A missing or malformed verifier is invalid_grant like
    // a wrong one; a good one must hash to the stored challenge. A code with expires_at 1300 still
    // works at 1299 but not at 1300.
    if (expiresAt <= m_context.nowSeconds() || appSlug != storedSlug
        || (redirectUri && *redirectUri != storedRedirect) || !verifier || !isPkceVerifier(*verifier)
        || sha256Base64Url(verifier->toUtf8()) != challenge.toLatin1())
        return invalidGrant();

    const qint64 family = newFamily(codeHash, jkt, appSlug, installId);
    return okReply(sessionReply(issue(family), appSlug));
}

// Trades a refresh token for a new pair. The order of the checks decides the answer: an ended
// family first, then a replayed token, then expiry and slug, and the proof last. A refused proof
// on an unspent token changes no row here, so the token stays usable.
ServiceResponse SessionEndpoints::refresh(const ServiceRequest& request, const QJsonObject& body)
{
    JsonFields fields{body};
    const QString appSlug = fields.requiredString("app_slug", 64);
    const QString token = fields.requiredString("refresh_token", 256);
    fields.optionalString("client_version", 64);
    if (!fields.ok)
        return invalidRequest();

    const QByteArray tokenHash = sha256(token.toUtf8());
    QSqlQuery row = m_context.store.run(
        QStringLiteral("SELECT r.family_id, r.expires_at, r.spent, f.revoked, f.jkt, f.app_slug "
                       "FROM refresh_tokens r JOIN families f ON f.id = r.family_id WHERE r.hash = ?"),
        {tokenHash});
    if (!row.next())
        return invalidGrant();
    const qint64 family = row.value(0).toLongLong();
    const QByteArray boundKey = row.value(4).toString().toLatin1();
    QByteArray jkt;
    // The result is kept rather than acted on, because the checks below need it at different
    // points. A bound family needs a proof by the same key: with no header jkt stays empty and
    // differs from boundKey. An unbound family accepts no proof or any valid one.
    const bool proofOk = tokenEndpointProof(request, &jkt) && (boundKey.isEmpty() || jkt == boundKey);
    if (row.value(3).toInt() != 0)
        return invalidGrant(); // the family has ended: nothing left to protect or revoke
    if (row.value(2).toInt() != 0) {
        // The replay of a spent token ends its family, but for a bound family only when the holder of the key
        // replays it: an old token alone must not let anyone sign the user out.
        if (!proofOk)
            return badProof();
        revokeFamily(family);
        return invalidGrant();
    }
    if (row.value(1).toLongLong() <= m_context.nowSeconds() || row.value(5).toString() != appSlug)
        return invalidGrant();
    if (!proofOk)
        return badProof();

    // Spending the old token before issue() adds the new one means that a second use of it lands
    // in the replay branch above.
    m_context.store.run(QStringLiteral("UPDATE refresh_tokens SET spent = 1 WHERE hash = ?"), {tokenHash});
    m_context.store.run(QStringLiteral("UPDATE sessions SET revoked = 1 WHERE family_id = ?"), {family});
    // The first valid proof on an unbound family binds it; a key already set is not replaced.
    if (boundKey.isEmpty() && !jkt.isEmpty())
        m_context.store.run(QStringLiteral("UPDATE families SET jkt = ? WHERE id = ?"),
                            {QString::fromLatin1(jkt), family});
    return okReply(sessionReply(issue(family), appSlug));
}

// Only the hash is stored, so the return value is the one chance to learn the code. No slug or
// challenge is stored with it, so appleAuthcode has only kind, use and expiry to check.
QByteArray SessionEndpoints::registerAppleCode()
{
    const QByteArray code = newSecret("apl_");
    m_context.store.run(
        QStringLiteral("INSERT INTO codes (hash, kind, account_id, expires_at) VALUES (?, 'apple', ?, ?)"),
        {sha256(code), m_context.accountId, m_context.nowSeconds() + kCodeSeconds});
    return code;
}

ServiceResponse SessionEndpoints::appleAuthcode(const ServiceRequest& request, const QJsonObject& body)
{
    JsonFields fields{body};
    const QString appSlug = fields.requiredString("app_slug", 64);
    const QString code = fields.requiredString("authorization_code", 256);
    fields.optionalString("identity_token", 8192);
    const auto installId = fields.optionalString("install_id", 128);
    if (!fields.ok)
        return invalidRequest();
    QByteArray jkt;
    if (!tokenEndpointProof(request, &jkt))
        return badProof();

    const QByteArray codeHash = sha256(code.toUtf8());
    QSqlQuery row = m_context.store.run(
        QStringLiteral("SELECT expires_at, used FROM codes WHERE hash = ? AND kind = 'apple'"), {codeHash});
    if (!row.next())
        return invalidGrant();
    if (!spendCode(codeHash, row.value(1).toInt() != 0))
        return invalidGrant();
    // This runs after spendCode, so presenting an expired code uses it up too.
    if (row.value(0).toLongLong() <= m_context.nowSeconds())
        return invalidGrant();

    // Read before the UPDATE below sets the flag; in the other order is_new_user would be false
    // even on the first Apple sign-in.
    const bool newUser = m_context.store
                             .scalar(QStringLiteral("SELECT apple_linked FROM accounts WHERE id = ?"),
                                     {m_context.accountId})
                             .toInt()
                         == 0;
    m_context.store.run(QStringLiteral("UPDATE accounts SET apple_linked = 1 WHERE id = ?"), {m_context.accountId});
    const Issued issued = issue(newFamily(codeHash, jkt, appSlug, installId));
    return okReply(QJsonObject{{QStringLiteral("tolvane_account_id"), m_context.accountId},
                               {QStringLiteral("email"), m_context.accountEmail},
                               {QStringLiteral("tas"), QString::fromLatin1(issued.tas)},
                               {QStringLiteral("refresh_token"), QString::fromLatin1(issued.refreshToken)},
                               {QStringLiteral("expires_at"), timeText(issued.expiresAt)},
                               {QStringLiteral("is_new_user"), newUser}});
}

// Ends the whole family, not just the calling session, so its refresh tokens cannot start a new
// one.
ServiceResponse SessionEndpoints::revoke(const ServiceRequest&, const AuthenticatedSession& session)
{
    revokeFamily(session.familyId);
    return okReply();
}

ServiceResponse SessionEndpoints::appDataToken(const ServiceRequest&, const QJsonObject& body,
                                               const AuthenticatedSession& session)
{
    JsonFields fields{body};
    fields.requiredString("app_slug", 64);
    if (!fields.ok)
        return invalidRequest();
    // The token belongs to the family rather than to one session: refresh leaves its row alone,
    // revokeFamily deletes it.
    const QByteArray token = newSecret("tad_");
    const qint64 expiresAt = m_context.nowSeconds() + kAppDataSeconds;
    m_context.store.run(QStringLiteral("INSERT INTO app_data_tokens (hash, family_id, expires_at) VALUES (?, ?, ?)"),
                        {sha256(token), session.familyId, expiresAt});
    return okReply(QJsonObject{{QStringLiteral("app_data_token"), QString::fromLatin1(token)},
                               {QStringLiteral("expires_at"), timeText(expiresAt)}});
}

ServiceResponse SessionEndpoints::consents(const ServiceRequest&, const QJsonObject& body,
                                           const AuthenticatedSession& session)
{
    JsonFields fields{body};
    const QString kind = fields.requiredString("kind", 32);
    const QString version = fields.requiredString("version", 64);
    const QString surface = fields.requiredString("surface", 128);
    const QString text = fields.requiredString("verbatim_text", 2048);
    if (!fields.ok || (kind != QLatin1String("terms") && kind != QLatin1String("privacy")))
        return invalidRequest();
    // A plain INSERT, so an earlier consent is not overwritten. The account comes from the
    // session, not from the body.
    m_context.store.run(QStringLiteral("INSERT INTO consents (account_id, kind, version, surface, verbatim_text, "
                                       "received_at) VALUES (?, ?, ?, ?, ?, ?)"),
                        {session.accountId, kind, version, surface, text, m_context.nowSeconds()});
    return okReply();
}

} // namespace identity
