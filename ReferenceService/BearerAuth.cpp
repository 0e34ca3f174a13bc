/*
 * Turns an Authorization header into a live session or a ready 401. The header is split into
 * scheme and token, the token is looked up by its hash, and a family that carries a key thumbprint
 * then also needs a DPoP proof made with that key. A failed token lookup ends the call before the
 * proof is looked at, so such a request spends no jti.
 */
#include "ReferenceService/BearerAuth.h"

#include "ReferenceService/Jose.h"
#include "ReferenceService/Replies.h"

#include <QSqlQuery>

namespace identity {

namespace {

ServiceResponse unauthorized(const QString& code, const QByteArray& scheme)
{
    ServiceResponse response = errorReply(401, code);
    response.setHeader("WWW-Authenticate", scheme + " error=\"" + code.toLatin1() + '"');
    return response;
}

} // namespace

std::optional<AuthenticatedSession> BearerAuth::sessionOf(const QByteArray& token)
{
    if (token.isEmpty() || token.size() > 512)
        return std::nullopt;
    // Revoking a family ends all its sessions at once, because both revoked flags must be 0. A
    // session whose expires_at equals the current second is already over.
    QSqlQuery row = m_context.store.run(
        QStringLiteral("SELECT s.family_id, f.account_id FROM sessions s JOIN families f ON f.id = s.family_id "
                       "WHERE s.tas_hash = ? AND s.revoked = 0 AND f.revoked = 0 AND s.expires_at > ?"),
        {sha256(token), m_context.nowSeconds()});
    if (!row.next())
        return std::nullopt;
    return AuthenticatedSession{row.value(0).toLongLong(), row.value(1).toString(), token};
}

std::optional<AuthenticatedSession> BearerAuth::authenticate(const ServiceRequest& request, ProofRule rule,
                                                             ServiceResponse* refusal)
{
    const QByteArray authorization = request.header("Authorization");
    // "Bearer abc" has its blank at 6, giving the scheme "bearer" and the token "abc". Without a
    // blank both stay empty and the scheme check refuses.
    const qsizetype blank = authorization.indexOf(' ');
    const QByteArray scheme = blank < 0 ? QByteArray() : authorization.left(blank).toLower();
    const QByteArray token = blank < 0 ? QByteArray() : authorization.mid(blank + 1).trimmed();
    if (headerCount(request.headers, "Authorization") != 1 || (scheme != "bearer" && scheme != "dpop")) {
        *refusal = unauthorized(QStringLiteral("invalid_token"), "Bearer");
        return std::nullopt;
    }
    auto session = sessionOf(token);
    if (!session) {
        *refusal = unauthorized(QStringLiteral("invalid_token"), "Bearer");
        return std::nullopt;
    }
    // The stored thumbprint, not the scheme the client chose, decides whether a proof is needed.
    const QVariant jkt = m_context.store.scalar(QStringLiteral("SELECT jkt FROM families WHERE id = ?"),
                                                {session->familyId});
    if (jkt.isNull() || jkt.toString().isEmpty())
        return session;
    // Stays empty when the DPoP header is missing or repeated, so those cases get the same refusal
    // as a bad proof or another key's proof.
    std::optional<QByteArray> proofKey;
    if (headerCount(request.headers, "DPoP") == 1)
        proofKey = m_context.dpop.verify(request.header("DPoP"), request.method, m_context.urlOf(request.path()),
                                         &token,
                                         rule == ProofRule::BoundKeyPeek ? DpopVerifier::Jti::peek
                                                                         : DpopVerifier::Jti::spend);
    if (!proofKey || *proofKey != jkt.toString().toLatin1()) {
        *refusal = unauthorized(QStringLiteral("invalid_dpop_proof"), "DPoP");
        return std::nullopt;
    }
    return session;
}

} // namespace identity
