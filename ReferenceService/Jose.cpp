/*
 * Hashes bytes, draws random secrets, computes JWK thumbprints and checks ES256 signatures on top
 * of Qt's hash and OpenSSL. A signature check builds an OpenSSL key from the JWK, re-encodes the
 * raw signature as DER and passes both to the verifier; a step that fails along the way makes the
 * answer false. The functions share no state. The small deleter structs let unique_ptr release
 * OpenSSL objects, so the early returns need no cleanup of their own for them.
 */
#include "ReferenceService/Jose.h"

#include "ReferenceService/Base64Url.h"

#include <QCryptographicHash>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace identity {

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray sha256Base64Url(const QByteArray& bytes)
{
    return base64UrlEncode(sha256(bytes));
}

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, '\0');
    // RAND_bytes reports success only as 1. After a failure the buffer may still hold its zero
    // fill, which a caller would take for a random secret, so there is no error return to
    // overlook.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        std::fputs("vostrand-identity: the random generator failed; stopping\n", stderr);
        std::abort();
    }
    return bytes;
}

QByteArray newSecret(const QByteArray& prefix)
{
    return prefix + base64UrlEncode(secureRandomBytes(32));
}

std::optional<QByteArray> jwkThumbprint(const QJsonObject& jwk)
{
    // The required members of the key type, in lexicographic order (RFC 7638 section 3.2).
    const QString kty = jwk.value(QLatin1String("kty")).toString();
    QList<const char*> members;
    if (kty == QLatin1String("EC"))
        members = {"crv", "kty", "x", "y"};
    else if (kty == QLatin1String("RSA"))
        members = {"e", "kty", "n"};
    else
        return std::nullopt;
    // The hash covers these exact bytes, so member order and the absence of spaces matter. An EC
    // key gives {"crv":"P-256","kty":"EC","x":"...","y":"..."}; further members such as "kid" are
    // left out, so they do not change the thumbprint.
    QByteArray canonical = "{";
    bool first = true;
    for (const char* name : members) {
        const QJsonValue value = jwk.value(QLatin1String(name));
        if (!value.isString())
            return std::nullopt;
        if (!first)
            canonical += ',';
        first = false;
        // Member values are base64url or short names: nothing in them needs escaping, but refuse anything that
        // would.
        const QByteArray text = value.toString().toUtf8();
        if (text.contains('"') || text.contains('\\'))
            return std::nullopt;
        canonical += '"' + QByteArray(name) + "\":\"" + text + '"';
    }
    canonical += '}';
    return sha256Base64Url(canonical);
}

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct BldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct OpenSslFree {
    void operator()(unsigned char* bytes) const { OPENSSL_free(bytes); }
};
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> publicKeyFromJwk(const QJsonObject& jwk)
{
    // A "d" member is the private half of the key, so a JWK that has one is refused outright
    // rather than used for its public part.
    if (jwk.value(QLatin1String("kty")).toString() != QLatin1String("EC")
        || jwk.value(QLatin1String("crv")).toString() != QLatin1String("P-256") || jwk.contains(QLatin1String("d")))
        return nullptr;
    const auto x = base64UrlDecode(jwk.value(QLatin1String("x")).toString().toLatin1());
    const auto y = base64UrlDecode(jwk.value(QLatin1String("y")).toString().toLatin1());
    // Both coordinates must be full width. One sent without its leading zero byte decodes to 31
    // bytes and is refused, because the point below is split by position alone.
    if (!x || !y || x->size() != 32 || y->size() != 32)
        return nullptr;
    // The byte 0x04 marks an uncompressed point, so the whole is 1 + 32 + 32 = 65 bytes.
    QByteArray point = QByteArray(1, '\x04') + *x + *y;

    std::unique_ptr<OSSL_PARAM_BLD, BldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0)
        || !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                             static_cast<size_t>(point.size())))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    // Takes ownership of what fromdata allocated, so a failed check below still frees the key.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Rejects coordinates that do not form a valid public point on the curve before the key
    // reaches a verification.
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return key;
}

} // namespace

bool verifyEs256(const QJsonObject& jwk, const QByteArray& signingInput, const QByteArray& signature)
{
    // R and S take 32 bytes each, so this length also keeps the two fixed-offset reads below
    // inside the buffer.
    if (signature.size() != 64)
        return false;
    const auto key = publicKeyFromJwk(jwk);
    if (!key)
        return false;
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.constData()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.constData()) + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On this path they still belong to
    // this function and are freed by hand; BN_free accepts null, so it does not matter which
    // allocation failed.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // Starting from null makes i2d_ECDSA_SIG allocate the buffer itself, which derOwner then frees
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        return false;
    std::unique_ptr<unsigned char, OpenSslFree> derOwner(der);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and may return a negative value on
    // other errors. Comparing with 1 keeps a negative result from counting as true.
    return md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
           && EVP_DigestVerify(md.get(), der, static_cast<size_t>(derLength),
                               reinterpret_cast<const unsigned char*>(signingInput.constData()),
                               static_cast<size_t>(signingInput.size()))
                  == 1;
}

} // namespace identity
