/*
 * Decides whether a request proves knowledge of the key generated at construction, and answers the
 * health probe with a proof made from that same key. The refusal check goes from cheap to lasting:
 * open path, single header, parse, age, MAC, and only then the nonce is recorded. Proofs are
 * computed over the authority, so it has to be set before requests are served.
 */
#include "ReferenceService/LocalKeyGate.h"

#include "Platform/LocalServiceKey.h"
#include "Platform/SameBytes.h"
#include "ReferenceService/Replies.h"

#include <QUrlQuery>

#include <cstdlib>

namespace identity {

namespace LocalServiceKey = platform::LocalServiceKey;

LocalKeyGate::LocalKeyGate(const platform::Clock& clock)
    : m_clock(clock)
    , m_key(LocalServiceKey::generate())
{
}

bool LocalKeyGate::isOpen(const QByteArray& path)
{
    return path == "/healthz" || path == "/authorize" || path == "/authorize/decision";
}

std::optional<ServiceResponse> LocalKeyGate::refusal(const ServiceRequest& request)
{
    if (isOpen(request.path()))
        return std::nullopt;
    const auto refused = errorReply(401, QStringLiteral("local_key_required"));
    // Exactly one header: with two, it would be unclear which proof was meant.
    if (headerCount(request.headers, LocalServiceKey::proofHeaderName) != 1)
        return refused;
    const auto parts = LocalServiceKey::parseRequestProof(request.header(LocalServiceKey::proofHeaderName));
    if (!parts)
        return refused;
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(m_clock.now().time_since_epoch()).count();
    if (std::llabs(now - parts->seconds) > LocalServiceKey::requestProofLifetime.count())
        return refused;
    const QByteArray expected = LocalServiceKey::requestProof(m_key, m_authority, request.method, request.path(),
                                                              parts->seconds, parts->nonce);
    // The expected header text ends in the MAC after its last space, so only that part is compared
    // with the one received.
    if (!platform::sameBytes(expected.mid(expected.lastIndexOf(' ') + 1), parts->mac))
        return refused;
    // Comes last so that a proof with a wrong MAC can neither use up a nonce nor add to the table.
    if (!spend(parts->nonce, parts->seconds, now))
        return refused;
    return std::nullopt;
}

bool LocalKeyGate::spend(const QByteArray& nonce, qint64 seconds, qint64 now)
{
    if (m_spent.contains(nonce))
        return false;
    // Forgets nonces whose proofs would be refused for their age anyway, so the table holds about a minute of them.
    if (m_spent.size() >= 1024) {
        // The comparison is strict because the age check still accepts a proof of exactly the
        // lifetime. With a lifetime of 60 and now at 1000, a nonce from 940 stays and one from 939
        // goes.
        const qint64 oldest = now - LocalServiceKey::requestProofLifetime.count();
        m_spent.removeIf([oldest](const auto& entry) { return entry.value() < oldest; });
    }
    m_spent.insert(nonce, seconds);
    return true;
}

ServiceResponse LocalKeyGate::health(const ServiceRequest& request) const
{
    QJsonObject members {{QStringLiteral("service"), QStringLiteral("vostrand-identity")}};
    const QUrlQuery query(QString::fromLatin1(request.query()));
    if (query.hasQueryItem(QStringLiteral("nonce"))) {
        const QByteArray nonce = query.queryItemValue(QStringLiteral("nonce")).toLatin1();
        if (!LocalServiceKey::isKeyHex(nonce))
            return errorReply(400, QStringLiteral("invalid_request"));
        members.insert(QStringLiteral("proof"), QString::fromLatin1(LocalServiceKey::proof(m_key, m_authority, nonce)));
    }
    return okReply(members);
}

} // namespace identity
