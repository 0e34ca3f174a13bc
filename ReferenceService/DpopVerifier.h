#pragma once

#include "Platform/Clock.h"

#include <QByteArray>
#include <QHash>

#include <optional>

namespace identity {

// Checks DPoP proofs (RFC 9449) as this service accepts them: typ "dpop+jwt", ES256 only, a public P-256 JWK in the
// header, a signature in the fixed R||S form, htm and htu naming this very request, iat within 60 seconds of now, a
// jti not seen before and, for requests that carry a token, "ath" = its hash (and no "ath" otherwise).
// Single-threaded: the service handles one request at a time.
class DpopVerifier {
public:
    explicit DpopVerifier(const platform::Clock& clock);

    // The JWK thumbprint of the proof's key when the proof is good, else nothing. `accessToken` is null for token
    // endpoints, where the proof must not carry "ath".
    std::optional<QByteArray> verify(const QByteArray& proof, const QByteArray& method, const QByteArray& htu,
                                     const QByteArray* accessToken);

private:
    void forgetOldIdentifiers(qint64 nowSeconds);

    const platform::Clock& m_clock;
    QHash<QByteArray, qint64> m_seenJti; // jti -> the last second at which its proof could still pass
    qint64 m_lastPruned = 0;
};

} // namespace identity
