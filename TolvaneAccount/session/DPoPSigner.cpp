/*
 * Produces DPoP proofs: compact JWTs signed with one P-256 key. The constructor settles the key
 * first, loading it from storage or making one, and derives the public JWK and its thumbprint from
 * it. After that generateProof() builds header and claims around that JWK, sign() signs them, and
 * derToJoseECDSA() turns OpenSSL's DER signature into the fixed-width form a JWT carries. Failures
 * that leave no usable key or signature go through unavailable(), which throws.
 */
#include "TolvaneAccount/session/DPoPSigner.h"

#include "TolvaneAccount/session/Base64Url.h"
#include "TolvaneAccount/session/SecureRandom.h"
#include "TolvaneAccount/session/TolvaneError.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tolvane {

namespace {

// Bytes in one P-256 coordinate and in each of R and S, so an uncompressed point takes 1 + 2 * 32
// = 65 bytes and a JOSE signature 64.
constexpr int coordinateLength = 32;

// Being noreturn matters to callers: they dereference an optional right after the check that ends
// here.
[[noreturn]] void unavailable(const char* reason)
{
    throw TolvaneError::dpopUnavailable(QString::fromLatin1(reason));
}

// Wipes a buffer of key material when it goes out of scope.
struct WipeOnExit {
    // A reference, not a copy: declare the guard after its buffer so that it is destroyed first.
    QByteArray& bytes;
    ~WipeOnExit()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

// d2i_AutoPrivateKey also accepts other key types, such as RSA, and other curves, so loadKey()
// needs this check before a key may sign ES256.
bool isP256PrivateKey(EVP_PKEY* key)
{
    if (!EVP_PKEY_is_a(key, "EC"))
        return false;
    char group[64] = {};
    size_t length = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length))
        return false;
    // OpenSSL knows this one curve under both names.
    const QByteArrayView name(group, static_cast<qsizetype>(length));
    if (name != "prime256v1" && name != "P-256")
        return false;
    // The scalar is fetched only to learn that it exists. BN_clear_free wipes the copy and accepts
    // null, so a failed fetch needs no branch of its own.
    BIGNUM* secret = nullptr;
    const bool hasSecret = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &secret) == 1;
    BN_clear_free(secret);
    return hasSecret;
}

// One DER length at `at`, advancing it; nothing when malformed or running past `end`.
std::optional<qsizetype> readLength(const QByteArray& der, qsizetype& at)
{
    if (at >= der.size())
        return std::nullopt;
    const auto first = static_cast<unsigned char>(der[at++]);
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
    // bytes that follow, high byte first. 0x45 means 69, and 0x81 0x80 means 128.
    if (first < 0x80)
        return first;
    const int count = first & 0x7f;
    if (count == 0 || count > 4 || at + count > der.size())
        return std::nullopt; // 0x80 is the indefinite form, which DER forbids
    qsizetype length = 0;
    for (int i = 0; i < count; ++i)
        length = (length << 8) | static_cast<unsigned char>(der[at++]);
    return length;
}

} // namespace

void DPoPSigner::KeyDeleter::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

DPoPSigner::DPoPSigner(TolvaneAccountDataStorage& storage, std::shared_ptr<const platform::Clock> clock)
    : m_clock(std::move(clock))
    , m_backend(Backend::softwareKeychain)
{
    const TolvaneAccountDataStorage::ReadResult stored = storage.readData(keyName);
    // Only a failed read sets this. An item that is merely absent takes the ordinary path below:
    // create a key and store it.
    m_storedKeyUnread = stored.status == TolvaneAccountDataStorage::ReadStatus::failed;
    if (stored.status == TolvaneAccountDataStorage::ReadStatus::present)
        m_key = loadKey(stored.data);
    // Exporting the public half is part of the test: a stored key that loads but yields no JWK is
    // replaced like a missing one.
    std::optional<Jwk> jwk = m_key ? publicJWK(m_key.get()) : std::nullopt;
    if (!jwk) {
        m_key = createKey();
        jwk = m_key ? publicJWK(m_key.get()) : std::nullopt;
        if (!jwk)
            unavailable("key_create_failed");
        // A key we could not read may still be there and bound to the stored session: never overwrite it.
        if (m_storedKeyUnread || !storeKey(m_key.get(), storage))
            m_backend = Backend::ephemeral;
    }
    // Both come from the same JWK that goes into the proof header, so the thumbprint handed out
    // matches the key a server sees there.
    m_publicJWK = std::move(*jwk);
    m_thumbprint = jwkThumbprint(m_publicJWK);
}

DPoPSigner::~DPoPSigner() = default;

DPoPSigner::KeyPtr DPoPSigner::loadKey(QByteArray stored)
{
    WipeOnExit wipe {stored};
    if (stored.isEmpty())
        return nullptr;
    const auto* cursor = reinterpret_cast<const unsigned char*>(stored.constData());
    // The decoder moves the cursor past what it consumed. Anything left over means the item is
    // more than one key, and it is refused as a whole.
    KeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(stored.size())));
    const bool wholeItem = cursor == reinterpret_cast<const unsigned char*>(stored.constData()) + stored.size();
    if (!key || !wholeItem || !isP256PrivateKey(key.get()))
        return nullptr;
    return key;
}

DPoPSigner::KeyPtr DPoPSigner::createKey()
{
    // A null result is not reported here; the constructor finds no JWK and throws
    // "key_create_failed".
    return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// Encodes the key as unencrypted PKCS#8 DER, which loadKey() reads back. False, from a failed
// encoding or a TolvaneError of the storage, makes the constructor keep the key in memory only;
// other exceptions pass through.
bool DPoPSigner::storeKey(EVP_PKEY* key, TolvaneAccountDataStorage& storage)
{
    OSSL_ENCODER_CTX* context = OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "DER",
                                                              "PrivateKeyInfo", nullptr);
    unsigned char* encoded = nullptr;
    size_t length = 0;
    const bool ok = context && OSSL_ENCODER_to_data(context, &encoded, &length) == 1;
    OSSL_ENCODER_CTX_free(context);
    if (!ok)
        return false;
    QByteArray der(reinterpret_cast<const char*>(encoded), static_cast<qsizetype>(length));
    // The encoder's buffer belongs to us: it is wiped and freed here, once its bytes have been
    // copied.
    OPENSSL_clear_free(encoded, length);
    WipeOnExit wipe {der};
    try {
        storage.setData(der, keyName);
        return true;
    } catch (const TolvaneError&) {
        return false;
    }
}

std::optional<DPoPSigner::Jwk> DPoPSigner::publicJWK(EVP_PKEY* key)
{
    // A stored key may ask for compressed points; the JWK needs both coordinates.
    EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
    // Layout: 0x04, then 32 bytes of x, then 32 bytes of y. The width is fixed, so a coordinate
    // with leading zero bytes keeps them and still encodes to 43 characters.
    unsigned char point[1 + 2 * coordinateLength] = {};
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1
        || length != sizeof point || point[0] != 0x04)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(point);
    return Jwk {{QStringLiteral("kty"), QStringLiteral("EC")},
                {QStringLiteral("crv"), QStringLiteral("P-256")},
                {QStringLiteral("x"), Base64Url::encode(QByteArrayView(bytes + 1, coordinateLength))},
                {QStringLiteral("y"), Base64Url::encode(QByteArrayView(bytes + 1 + coordinateLength, coordinateLength))}};
}

QString DPoPSigner::jwkThumbprint(const Jwk& jwk)
{
    // The hash depends on every byte of this text: the names stay in alphabetical order with no
    // spaces. Values go in unescaped, which suits the fixed names and base64url text that
    // publicJWK() supplies.
    QStringList members;
    for (const char* name : {"crv", "kty", "x", "y"}) {
        const auto found = jwk.constFind(QString::fromLatin1(name));
        if (found != jwk.constEnd())
            members.append(QStringLiteral("\"%1\":\"%2\"").arg(QLatin1String(name), *found));
    }
    const QByteArray canonical = (QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}')).toUtf8();
    return Base64Url::encode(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256));
}

QString DPoPSigner::generateProof(const QUrl& htu, const QString& htm, const std::optional<QString>& accessToken) const
{
    // The proof names the endpoint without its parameters: "/token?a=1#b" is signed as "/token".
    const QUrl target = htu.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QJsonObject jwk;
    for (auto it = m_publicJWK.constBegin(); it != m_publicJWK.constEnd(); ++it)
        jwk.insert(it.key(), it.value());
    const QJsonObject header {{QStringLiteral("typ"), QStringLiteral("dpop+jwt")},
                              {QStringLiteral("alg"), QStringLiteral("ES256")},
                              {QStringLiteral("jwk"), jwk}};

    // Rounds down to whole seconds, so 1700000000.9 gives 1700000000 and the claim is not ahead of
    // our own clock.
    const auto iat = std::chrono::floor<std::chrono::seconds>(m_clock->now().time_since_epoch()).count();
    // The random jti keeps two proofs for the same request in the same second distinct. A target
    // that is not a valid URL falls back to the URL as given.
    QJsonObject claims {{QStringLiteral("htm"), htm.toUpper()},
                        {QStringLiteral("htu"), target.isValid() ? target.toString(QUrl::FullyEncoded)
                                                                 : htu.toString(QUrl::FullyEncoded)},
                        {QStringLiteral("iat"), static_cast<qint64>(iat)},
                        {QStringLiteral("jti"), SecureRandom::urlSafeString(16)}};
    // Ties the proof to this token through its hash. Only an absent token leaves the claim out; an
    // empty string is still hashed.
    if (accessToken) {
        claims.insert(QStringLiteral("ath"),
                      Base64Url::encode(QCryptographicHash::hash(accessToken->toUtf8(), QCryptographicHash::Sha256)));
    }

    // QJsonObject keeps members sorted by key and QJsonDocument leaves "/" unescaped.
    const QString signingInput = Base64Url::encode(QJsonDocument(header).toJson(QJsonDocument::Compact))
        + QLatin1Char('.') + Base64Url::encode(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    // The signature covers exactly the text placed before it, so the string must not be rebuilt or
    // reformatted in between.
    return signingInput + QLatin1Char('.') + Base64Url::encode(sign(signingInput.toUtf8()));
}

// Signs in two passes: the first, without an output buffer, asks for the largest possible size,
// the second writes the signature and its real length. Each call has its own context, so
// concurrent proofs share only the key.
QByteArray DPoPSigner::sign(const QByteArray& data) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    bool ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, m_key.get()) == 1
        && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                          static_cast<size_t>(data.size()))
            == 1;
    QByteArray der(static_cast<qsizetype>(length), Qt::Uninitialized);
    ok = ok
        && EVP_DigestSign(context, reinterpret_cast<unsigned char*>(der.data()), &length,
                          reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()))
            == 1;
    EVP_MD_CTX_free(context);
    // Checked after the context is freed, because unavailable() throws.
    if (!ok)
        unavailable("sign_failed");
    // DER integers vary in length, so the signature is often shorter than the size first reported.
    der.truncate(static_cast<qsizetype>(length));
    return derToJoseECDSA(der, coordinateLength);
}

// Typical input: 30 45, then 02 21 with 33 bytes of R (a zero in front because the top bit is
// set), then 02 20 with 32 bytes of S, 71 bytes in all. The result is 64 bytes, R without its
// extra zero followed by S.
QByteArray DPoPSigner::derToJoseECDSA(const QByteArray& der, int componentLength)
{
    if (der.size() <= 2 || static_cast<unsigned char>(der[0]) != 0x30)
        unavailable("der_not_sequence");
    qsizetype at = 1;
    const auto sequenceLength = readLength(der, at);
    if (!sequenceLength || *sequenceLength > der.size() - at)
        unavailable("der_bad_length");
    // The components are held to the end of the sequence, not of the input, so an integer cannot
    // reach beyond its container.
    const qsizetype end = at + *sequenceLength;

    QByteArray result;
    for (int component = 0; component < 2; ++component) {
        if (at >= end || static_cast<unsigned char>(der[at]) != 0x02)
            unavailable("der_not_integer");
        ++at;
        const auto length = readLength(der, at);
        if (!length || *length > end - at)
            unavailable("der_bad_length");
        QByteArrayView value(der.constData() + at, *length);
        at += *length;
        // Zeros go only while the value is too long; a 32-byte value that starts with zero stays
        // whole.
        while (value.size() > componentLength && value.front() == '\0')
            value = value.sliced(1);
        if (value.size() > componentLength)
            unavailable("der_component_too_long");
        // A short value is filled on the left: 31 bytes get one zero in front. The length check
        // above keeps the fill count from going negative.
        result.append(QByteArray(componentLength - value.size(), '\0')).append(value);
    }
    // Catches extra bytes inside the sequence as well as after it.
    if (at != der.size())
        unavailable("der_trailing_bytes");
    return result;
}

} // namespace tolvane
