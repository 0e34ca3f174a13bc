/*
 * Builds signed DPoP proofs for tests, with a new P-256 key for each signer. The constructor
 * creates the key and exports its numbers once; the public JWK, the thumbprint and the proofs are
 * all made from these, so they agree with each other. The short form of `proof` fills in a set of
 * claims and passes it to the full form, which writes header and body, signs them and joins the
 * parts. Through the claims a test can also ask for a deliberately bad proof.
 */
#include "support/DpopProofSigner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace testsupport {

struct DpopProofSigner::Key {
    EVP_PKEY* pkey = nullptr;
    QByteArray x, y, d;
    // Freeing null does nothing, so this also holds when key generation failed and the constructor
    // throws.
    ~Key() { EVP_PKEY_free(pkey); }
};

QByteArray DpopProofSigner::base64Url(const QByteArray& bytes)
{
    // JOSE uses base64url without padding: 32 bytes become 43 characters, with no "=" at the end.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

namespace {

QByteArray bignumBytes(EVP_PKEY* key, const char* name)
{
    // Null makes OpenSSL allocate the number, which is then freed here.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        throw std::runtime_error("key export failed");
    QByteArray bytes(32, '\0');
    // Padded on the left to 32 bytes. A number whose top byte is zero would otherwise come out as
    // 31 bytes and give a wrong JWK and thumbprint.
    BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()), 32);
    BN_free(number);
    return bytes;
}

QByteArray randomJti()
{
    QByteArray bytes(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 16) != 1)
        throw std::runtime_error("random generator failed");
    return DpopProofSigner::base64Url(bytes);
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

DpopProofSigner::DpopProofSigner()
    : m_key(std::make_unique<Key>())
{
    m_key->pkey = EVP_EC_gen("P-256");
    if (!m_key->pkey)
        throw std::runtime_error("P-256 key generation failed");
    m_key->x = bignumBytes(m_key->pkey, OSSL_PKEY_PARAM_EC_PUB_X);
    m_key->y = bignumBytes(m_key->pkey, OSSL_PKEY_PARAM_EC_PUB_Y);
    m_key->d = bignumBytes(m_key->pkey, OSSL_PKEY_PARAM_PRIV_KEY);
}

DpopProofSigner::~DpopProofSigner() = default;

QJsonObject DpopProofSigner::publicJwk() const
{
    return QJsonObject{{QStringLiteral("kty"), QStringLiteral("EC")},
                       {QStringLiteral("crv"), QStringLiteral("P-256")},
                       {QStringLiteral("x"), QString::fromLatin1(base64Url(m_key->x))},
                       {QStringLiteral("y"), QString::fromLatin1(base64Url(m_key->y))}};
}

QByteArray DpopProofSigner::thumbprint() const
{
    // Written by hand because the hash depends on the exact bytes: these members, in alphabetical
    // order, without spaces. Base64url text needs no JSON escaping.
    const QByteArray canonical = "{\"crv\":\"P-256\",\"kty\":\"EC\",\"x\":\"" + base64Url(m_key->x) + "\",\"y\":\""
                                 + base64Url(m_key->y) + "\"}";
    return base64Url(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256));
}

QByteArray DpopProofSigner::proof(const QByteArray& method, const QByteArray& url,
                                  const std::optional<QByteArray>& accessToken) const
{
    Claims claims;
    claims.method = method;
    claims.url = url;
    claims.accessToken = accessToken;
    return proof(claims);
}

QByteArray DpopProofSigner::proof(const Claims& claims) const
{
    QJsonObject jwk = publicJwk();
    if (claims.includePrivateKey)
        jwk.insert(QStringLiteral("d"), QString::fromLatin1(base64Url(m_key->d)));
    // `alg` is only written down; the signature below is made with P-256 and SHA-256 whatever it
    // says.
    const QJsonObject header{{QStringLiteral("typ"), QString::fromLatin1(claims.typ)},
                             {QStringLiteral("alg"), QString::fromLatin1(claims.alg)},
                             {QStringLiteral("jwk"), jwk}};
    // A zero `iat` stands for the current time and an empty `jti` for a random one. Passing the
    // same `jti` twice lets a test replay it.
    QJsonObject body{{QStringLiteral("htm"), QString::fromLatin1(claims.method)},
                     {QStringLiteral("htu"), QString::fromLatin1(claims.url)},
                     {QStringLiteral("iat"), claims.iat != 0 ? claims.iat : QDateTime::currentSecsSinceEpoch()},
                     {QStringLiteral("jti"), QString::fromLatin1(claims.jti.isEmpty() ? randomJti() : claims.jti)}};
    if (claims.accessToken)
        body.insert(QStringLiteral("ath"), QString::fromLatin1(base64Url(
                                               QCryptographicHash::hash(*claims.accessToken, QCryptographicHash::Sha256))));
    const QByteArray input = base64Url(compactJson(header)) + '.' + base64Url(compactJson(body));

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t derLength = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, m_key->pkey);
    // The first call only asks for the largest possible length. The real DER signature can be
    // shorter, hence the resize after the second call.
    EVP_DigestSign(md, nullptr, &derLength, reinterpret_cast<const unsigned char*>(input.constData()), input.size());
    QByteArray der(static_cast<qsizetype>(derLength), '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(der.data()), &derLength,
                   reinterpret_cast<const unsigned char*>(input.constData()), input.size());
    EVP_MD_CTX_free(md);
    der.resize(static_cast<qsizetype>(derLength));

    // The parser moves the pointer it is given, so it gets a copy.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, der.size());
    // JWS wants r and s side by side, 32 bytes each, and not the DER form that OpenSSL returns.
    QByteArray raw(64, '\0');
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(sig);
    if (claims.corruptSignature)
        raw[10] = static_cast<char>(raw[10] ^ 0x01);
    return input + '.' + base64Url(raw);
}

} // namespace testsupport
