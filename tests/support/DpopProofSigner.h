#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <memory>
#include <optional>

namespace testsupport {

// Plays a client's device key in tests and benchmarks: a fresh P-256 key that writes DPoP proofs (RFC 9449). Each
// part of a proof can be spoiled on purpose to see a server refuse it.
class DpopProofSigner {
public:
    DpopProofSigner();
    ~DpopProofSigner();
    DpopProofSigner(const DpopProofSigner&) = delete;
    DpopProofSigner& operator=(const DpopProofSigner&) = delete;

    struct Claims {
        QByteArray method;
        QByteArray url;
        std::optional<QByteArray> accessToken; // adds "ath"
        std::int64_t iat = 0;                  // seconds since 1970; 0 = now
        QByteArray jti;                        // empty = random
        QByteArray typ = "dpop+jwt";
        QByteArray alg = "ES256";
        bool includePrivateKey = false;        // puts "d" into the header's JWK
        bool corruptSignature = false;
    };

    QByteArray proof(const Claims& claims) const;
    QByteArray proof(const QByteArray& method, const QByteArray& url,
                     const std::optional<QByteArray>& accessToken = std::nullopt) const;
    QJsonObject publicJwk() const;
    // RFC 7638 thumbprint of the public JWK.
    QByteArray thumbprint() const;

    static QByteArray base64Url(const QByteArray& bytes);

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

} // namespace testsupport
