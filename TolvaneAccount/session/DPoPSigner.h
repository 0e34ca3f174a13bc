#pragma once

#include "Platform/Clock.h"
#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace tolvane {

// Binds the account session to a P-256 key of this device with DPoP proofs (RFC 9449), on OpenSSL 3.
//
// The key: the PKCS#8 DER of the private key, stored under `keyName` in the given storage. A stored item that is
// empty, truncated, not a private key or not P-256 counts as none: a new key replaces it (backend softwareKeychain).
// When storing fails the key stays in memory only (backend ephemeral) and the next signer makes another. When the
// read fails (a locked keyring, a dismissed prompt) the stored key may still be good and bound to the session, so
// the signer makes an ephemeral key for this run and writes nothing. Key bytes are wiped after use and never logged
// or written to a file.
//
// Immutable after construction: generateProof() may run on any thread at once. It shares its clock: the account
// manager makes its signer on a thread whose jobs may outlive the manager.
class DPoPSigner {
public:
    enum class Backend { softwareKeychain, ephemeral };
    using Jwk = QMap<QString, QString>; // kty, crv, x, y

    static inline const QString keyName = QStringLiteral("dev.tolvane.account.dpop.privatekey");

    // Throws TolvaneError::dpopUnavailable only when no key at all can be made.
    DPoPSigner(TolvaneAccountDataStorage& storage, std::shared_ptr<const platform::Clock> clock);
    ~DPoPSigner();
    DPoPSigner(const DPoPSigner&) = delete;
    DPoPSigner& operator=(const DPoPSigner&) = delete;

    Backend backend() const { return m_backend; }
    const Jwk& publicJWK() const { return m_publicJWK; }
    const QString& jktThumbprint() const { return m_thumbprint; }
    // True when the stored key could not be read: proofs of this run cannot match a session bound to it.
    bool storedKeyUnread() const { return m_storedKeyUnread; }

    // A compact ES256 proof for one request; "ath" only with an access token. Throws TolvaneError::dpopUnavailable
    // ("sign_failed") when signing fails.
    QString generateProof(const QUrl& htu, const QString& htm,
                          const std::optional<QString>& accessToken = std::nullopt) const;

    // A DER ECDSA signature to R||S, each `componentLength` bytes. Bounded: never reads past the input. Throws
    // TolvaneError::dpopUnavailable with the reason
    //   "der_not_sequence"       no SEQUENCE tag, or 2 bytes or fewer
    //   "der_not_integer"        a component without the INTEGER tag
    //   "der_bad_length"         a length past the input, the indefinite form 0x80, or more than 4 length bytes
    //   "der_component_too_long" a component longer than componentLength after dropping leading zeros
    //   "der_trailing_bytes"     bytes after S
    static QByteArray derToJoseECDSA(const QByteArray& der, int componentLength);

    // RFC 7638: SHA-256 of {"crv":..,"kty":..,"x":..,"y":..} (members present, in that order), base64url.
    static QString jwkThumbprint(const Jwk& jwk);

private:
    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const;
    };
    using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

    static KeyPtr loadKey(QByteArray stored);
    static KeyPtr createKey();
    static bool storeKey(EVP_PKEY* key, TolvaneAccountDataStorage& storage);
    static std::optional<Jwk> publicJWK(EVP_PKEY* key);
    QByteArray sign(const QByteArray& data) const;

    const std::shared_ptr<const platform::Clock> m_clock;
    KeyPtr m_key;
    Backend m_backend;
    bool m_storedKeyUnread = false;
    Jwk m_publicJWK;
    QString m_thumbprint;
};

} // namespace tolvane
