#pragma once

#include "Platform/Clock.h"
#include "ReferenceService/IdentityStore.h"

#include <QByteArray>
#include <QHash>

#include <optional>

namespace identity {

// Checks DPoP proofs (RFC 9449) as this service accepts them: typ "dpop+jwt", ES256 only, a public P-256 JWK in the
// header, a signature in the fixed R||S form, htm and htu naming this very request, iat within 60 seconds of now, a
// jti not seen before and, for requests that carry a token, "ath" = its hash (and no "ath" otherwise).
//
// The jti seen are remembered only while their proofs could still pass (iat + the window), in the store when one is
// given, so that a restart within the window does not let a proof pass twice; without a store, in memory. At most
// kMaxRememberedJti are kept: when that many live proofs were seen, further proofs are refused until some expire
// (forgetting one early would let it be replayed).
// Single-threaded: the service handles one request at a time; with a store, calls run inside its transactions.
class DpopVerifier {
public:
    static constexpr qint64 kIatWindowSeconds = 60;
    static constexpr qint64 kMaxRememberedJti = 1'000'000;

    explicit DpopVerifier(const platform::Clock& clock, IdentityStore* store = nullptr);

    enum class Jti {
        spend, // a good proof's jti is remembered: the same proof never passes again
        peek,  // checked against the remembered ones but not remembered
    };

    // The JWK thumbprint of the proof's key when the proof is good, else nothing. `accessToken` is null for token
    // endpoints, where the proof must not carry "ath".
    std::optional<QByteArray> verify(const QByteArray& proof, const QByteArray& method, const QByteArray& htu,
                                     const QByteArray* accessToken, Jti use = Jti::spend);

private:
    void forgetOldIdentifiers(qint64 nowSeconds);
    bool seen(const QByteArray& jti);
    // False when the cache is full.
    bool remember(const QByteArray& jti, qint64 until);

    const platform::Clock& m_clock;
    IdentityStore* m_store;
    QHash<QByteArray, qint64> m_seenJti; // without a store: jti -> the last second its proof could still pass
    qint64 m_remembered = 0;             // with a store: its rows, counted at each pruning (which comes first)
    qint64 m_lastPruned = 0;
};

} // namespace identity
