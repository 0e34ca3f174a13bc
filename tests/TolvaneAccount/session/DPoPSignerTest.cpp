/*
 * Checks DPoPSigner from the outside: which key it ends up with for a given storage, what its
 * proofs contain, and how DER signatures become fixed-width ones. A storage is prepared first and
 * the signer built over it afterwards, because the signer settles on its key at construction.
 * Proofs go through split() into decoded parts and then to verifiesWithJwk(), which rebuilds the
 * public key from the proof's own header with OpenSSL, so the signer is not asked to confirm
 * itself. Keys are compared by thumbprint, which tells a reused key from a fresh one without
 * touching private material.
 */
#include "SecretServiceTestSlug.h"
#include "TolvaneAccount/session/Base64Url.h"
#include "TolvaneAccount/session/DPoPSigner.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneError.h"
#include "support/FakeClock.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

using namespace tolvane;

namespace {

// A P-256 key made once with `openssl genpkey` and `openssl pkcs8 -topk8 -nocrypt -outform DER`; its thumbprint was
// computed with `openssl dgst -sha256` over the canonical JWK.
const QByteArray goldenKey = QByteArray::fromHex(
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b02010104204094ac82c0c5faedfea5736adae439d0ff59547a"
    "baf59596087e2a0bc0e8bc6aa14403420004fe7b1e802450eaf2926d9a47b10417df465425c875918d6b660fc99af706b2e116231b95c380"
    "5a6a7695327d6d1f60e73ab55bf6e927fc3f313243a99072e779");
const QString goldenX = QStringLiteral("_nsegCRQ6vKSbZpHsQQX30ZUJch1kY1rZg_JmvcGsuE");
const QString goldenY = QStringLiteral("FiMblcOAWmp2lTJ9bR9g5zq1W_bpJ_w_MTJDqZBy53k");
const QString goldenThumbprint = QStringLiteral("ZFkQPBRm-_5XEtFg9EalFMvKf7duz2da7B549mr48xo");

// A storage that refuses every write.
class RefusingStorage final : public TolvaneAccountDataStorage {
public:
    // The signer has to survive this exception and fall back to a key it cannot save.
    void setData(const QByteArray&, const QString&) override { throw TolvaneError::keychainFailure(-1); }
    // Reports absent, not failed, so the signer takes the path of a first run and goes on to try a
    // write.
    ReadResult readData(const QString&) const override { return {ReadStatus::absent, {}}; }
    void deleteData(const QString&) override {}
};

// A storage over memory whose reads can be made to fail the way a locked collection does; counts writes.
class LockableStorage final : public TolvaneAccountDataStorage {
public:
    // Does not look at locked: a write attempted while reads fail would succeed and be counted, so
    // the test can notice it.
    void setData(const QByteArray& data, const QString& key) override
    {
        ++writes;
        m_items.setData(data, key);
    }
    ReadResult readData(const QString& key) const override
    {
        // The item stays in m_items while reads fail, so clearing locked makes the same bytes
        // readable again.
        return locked ? ReadResult {ReadStatus::failed, {}} : m_items.readData(key);
    }
    void deleteData(const QString& key) override { m_items.deleteData(key); }

    bool locked = false;
    // Includes the write that seeds the storage, so a test resets it before counting what the
    // signer does.
    int writes = 0;

private:
    InMemoryStorage m_items;
};

// One compact proof in both raw and parsed form. The raw JSON is kept because QJsonObject does not
// preserve the order of members or the way a number or slash was written.
struct Proof {
    QByteArray headerJson;
    QByteArray claimsJson;
    QJsonObject header;
    QJsonObject claims;
    QByteArray signature;
    // The signature covers the encoded header and claims joined by a dot, not the decoded JSON.
    QByteArray signingInput;
};

// A malformed proof is reported by EXPECT and still yields a Proof: value() gives an empty string
// for a missing part, and a part that does not decode becomes an empty array. ASSERT could not be
// used here because the function returns a value.
Proof split(const QString& proof)
{
    const QStringList parts = proof.split(QLatin1Char('.'));
    EXPECT_EQ(parts.size(), 3);
    Proof p;
    // Proofs use the URL alphabet without padding, so these three characters of standard base64
    // must not appear.
    for (const QString& part : parts)
        EXPECT_FALSE(part.contains(u'=') || part.contains(u'+') || part.contains(u'/')) << part.toStdString();
    p.headerJson = Base64Url::decode(parts.value(0)).value_or(QByteArray());
    p.claimsJson = Base64Url::decode(parts.value(1)).value_or(QByteArray());
    p.signature = Base64Url::decode(parts.value(2)).value_or(QByteArray());
    p.header = QJsonDocument::fromJson(p.headerJson).object();
    p.claims = QJsonDocument::fromJson(p.claimsJson).object();
    // Joined from the parts as they arrived; encoding the parsed JSON again could give different
    // bytes and a false mismatch.
    p.signingInput = (parts.value(0) + QLatin1Char('.') + parts.value(1)).toUtf8();
    return p;
}

// Verifies an ES256 signature with a key built from nothing but the JWK's coordinates.
bool verifiesWithJwk(const QJsonObject& jwk, const QByteArray& signingInput, const QByteArray& signature)
{
    // The byte 04 marks an uncompressed point and is followed by X and Y: 1 + 32 + 32 = 65 bytes.
    const QByteArray point = "\x04" + Base64Url::decode(jwk.value("x").toString()).value_or(QByteArray())
        + Base64Url::decode(jwk.value("y").toString()).value_or(QByteArray());
    // Has to come before the signature is read below, since both halves are taken as 32 bytes
    // without a further check. A coordinate that failed to decode is empty and ends here too.
    if (point.size() != 65 || signature.size() != 64)
        return false;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
    OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* fromData = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    // Starts null so that OpenSSL allocates the key; the null test before verification turns a key
    // that was not built into a false result.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(fromData);
    EVP_PKEY_fromdata(fromData, &key, EVP_PKEY_PUBLIC_KEY, params);

    ECDSA_SIG* sig = ECDSA_SIG_new();
    // OpenSSL verifies DER signatures, while a proof carries plain R followed by S, so the two
    // halves are wrapped again. set0 hands both numbers over to sig, which is why they are not
    // freed separately.
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.constData()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.constData()) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output buffer itself; it must be released with
    // OPENSSL_free.
    const int derLength = i2d_ECDSA_SIG(sig, &der);

    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    // Only 1 means a match. A mismatch gives 0 and an error may be negative, so a plain truth test
    // would accept errors.
    const bool ok = key && EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(verify, der, static_cast<size_t>(derLength),
                            reinterpret_cast<const unsigned char*>(signingInput.constData()),
                            static_cast<size_t>(signingInput.size()))
            == 1;
    EVP_MD_CTX_free(verify);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(fromData);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    return ok;
}

} // namespace

TEST(DPoPSigner, ProofHasTheShapeAndClaimsOfTheRequest)
{
    InMemoryStorage storage;
    // The time ends in 999 ms, so iat shows whether the milliseconds are cut off or rounded:
    // 1769853600 is expected, not 1769853601.
    const auto clock = std::make_shared<testsupport::FakeClock>(
        testsupport::FakeClock::TimePoint(std::chrono::milliseconds(1769853600999)));
    const DPoPSigner signer(storage, clock);

    // The method is given in lower case and the URL has a query and a fragment: htm must come out
    // as POST, and htu without the last two.
    const Proof withToken = split(signer.generateProof(
        QUrl(QStringLiteral("https://id.example/api/app-data-token?x=1#frag")), QStringLiteral("post"),
        QStringLiteral("tas_token")));
    // QJsonObject returns its keys sorted, so this proves which members exist but not their order
    // in the text.
    EXPECT_EQ(withToken.header.keys(), (QStringList {"alg", "jwk", "typ"}));
    EXPECT_EQ(withToken.header.value("alg"), "ES256");
    EXPECT_EQ(withToken.header.value("typ"), "dpop+jwt");
    EXPECT_EQ(withToken.header.value("jwk").toObject().keys(), (QStringList {"crv", "kty", "x", "y"}));
    // Looks at the raw bytes, where the order of the members and the absence of spaces can be
    // seen.
    EXPECT_TRUE(withToken.headerJson.startsWith(R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")"));
    EXPECT_EQ(withToken.claims.keys(), (QStringList {"ath", "htm", "htu", "iat", "jti"}));
    EXPECT_EQ(withToken.claims.value("htm"), "POST");
    EXPECT_EQ(withToken.claims.value("htu"), "https://id.example/api/app-data-token");
    // Also shows that the slashes are written plainly, not as escaped slashes, which the parsed
    // value would hide.
    EXPECT_TRUE(withToken.claimsJson.contains(R"("htu":"https://id.example/api/app-data-token")"));
    EXPECT_EQ(withToken.claims.value("iat").toInteger(), 1769853600);
    // The comma right after the digits rules out a fraction or an exponent in the number's text.
    EXPECT_TRUE(withToken.claimsJson.contains(R"("iat":1769853600,)"));
    // 22 characters are what 16 bytes take in unpadded base64url: 128 bits at 6 bits each, rounded
    // up.
    EXPECT_EQ(withToken.claims.value("jti").toString().size(), 22);
    EXPECT_EQ(withToken.claims.value("ath").toString(),
              Base64Url::encode(QCryptographicHash::hash("tas_token", QCryptographicHash::Sha256)));
    EXPECT_EQ(withToken.claims.value("ath").toString().size(), 43);
    // Two components of 32 bytes; a DER signature would have extra bytes and usually a varying
    // length.
    EXPECT_EQ(withToken.signature.size(), 64);
    EXPECT_TRUE(verifiesWithJwk(withToken.header.value("jwk").toObject(), withToken.signingInput,
                                withToken.signature));

    const Proof withoutToken = split(signer.generateProof(QUrl(QStringLiteral("https://id.example/x")),
                                                          QStringLiteral("GET")));
    // Without a token there is nothing to hash, so ath is left out entirely and not sent empty.
    EXPECT_EQ(withoutToken.claims.keys(), (QStringList {"htm", "htu", "iat", "jti"}));
    EXPECT_NE(withoutToken.claims.value("jti"), withToken.claims.value("jti"));
    EXPECT_TRUE(verifiesWithJwk(withoutToken.header.value("jwk").toObject(), withoutToken.signingInput,
                                withoutToken.signature));
    QByteArray tampered = withoutToken.signingInput;
    // Changes the last character of the encoded claims. The choice between A and B makes sure it
    // really differs from what was there.
    tampered[tampered.size() - 1] = tampered.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(verifiesWithJwk(withoutToken.header.value("jwk").toObject(), tampered, withoutToken.signature));
}

TEST(DPoPSigner, ThumbprintOfAFixedKey)
{
    InMemoryStorage storage;
    // Stored before the signer exists, so the signer finds a key and has no reason to create one.
    storage.setData(goldenKey, DPoPSigner::keyName);
    const auto clock = std::make_shared<testsupport::FakeClock>();
    const DPoPSigner signer(storage, clock);
    EXPECT_EQ(signer.backend(), DPoPSigner::Backend::softwareKeychain);
    EXPECT_EQ(signer.publicJWK(), (DPoPSigner::Jwk {{"kty", "EC"}, {"crv", "P-256"}, {"x", goldenX}, {"y", goldenY}}));
    EXPECT_EQ(signer.jktThumbprint(), goldenThumbprint);
    EXPECT_EQ(DPoPSigner::jwkThumbprint(signer.publicJWK()), goldenThumbprint);
    // A usable key is left byte for byte as it was; loading must not write it back in another
    // encoding.
    EXPECT_EQ(storage.getData(DPoPSigner::keyName), goldenKey);
}

TEST(DPoPSigner, UnusableStoredKeysAreReplaced)
{
    // These items are read successfully but cannot serve as the signing key. The extra byte after
    // a valid key shows that the whole item must be consumed, and the entries for other key types
    // show that parsing alone is not enough: the type and curve count as well.
    const struct {
        const char* name;
        QByteArray item;
    } cases[] {
        {"empty", QByteArray()},
        {"truncated", goldenKey.left(goldenKey.size() - 10)},
        {"trailing bytes", goldenKey + "x"},
        {"not DER", QByteArray("not a key at all")},
        {"public key only",
         QByteArray::fromHex("3039301306072a8648ce3d020106082a8648ce3d03010703220003fe7b1e802450eaf2926d9a47b10417df4654"
                             "25c875918d6b660fc99af706b2e1")},
        {"P-384",
         QByteArray::fromHex("3081b6020100301006072a8648ce3d020106052b8104002204819e30819b0201010430f8d95b3a65da896df72"
                             "19bcca35b2cdadad190294a1ae546f02c96058917d3ea93111469487d5e11c4103ffc227a86d1a164036200040"
                             "7270c07f1a538d68da17d9bd2773eb29c9e28235f52fff27a21faa0d9b1bbbba58686235f199baf6444ac2b8c7"
                             "34f9ecb4224867fbdbd936631928778b8bf64b04f6b74e8249435fbcb0d63a35b78b93cb19f257eb6225ccd8d1"
                             "d58c1796ba4")},
        {"Ed25519",
         QByteArray::fromHex("302e020100300506032b65700422042000b33d63815ccfe3ce93da71769fc792d52ed32c61ce1cbf55668608f0"
                             "54f57f")},
    };
    const auto clock = std::make_shared<testsupport::FakeClock>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryStorage storage;
        storage.setData(c.item, DPoPSigner::keyName);
        const DPoPSigner signer(storage, clock);
        // The replacement is a persistent key, not the ephemeral fallback used when storage does
        // not work.
        EXPECT_EQ(signer.backend(), DPoPSigner::Backend::softwareKeychain);
        EXPECT_NE(storage.getData(DPoPSigner::keyName), c.item);
        // A second signer over the same storage arrives at the same key, so the replacement was
        // saved in a form that loads again.
        EXPECT_EQ(DPoPSigner(storage, clock).jktThumbprint(), signer.jktThumbprint());
    }
}

TEST(DPoPSigner, KeyPersistsAcrossSignersOverOneStorage)
{
    const auto clock = std::make_shared<testsupport::FakeClock>();
    InMemoryStorage memory;
    const DPoPSigner first(memory, clock);
    EXPECT_EQ(DPoPSigner(memory, clock).jktThumbprint(), first.jktThumbprint());
    EXPECT_EQ(first.jktThumbprint().size(), 43);

    // The expectations above have already run and still count if they failed, although the test is
    // then listed as skipped.
    if (!secretServiceAvailable())
        GTEST_SKIP() << "the Secret Service half needs the session bus and keyring of scripts/test";
    KeychainStorage keychain(secretServiceTestSlug(), std::nullopt);
    const DPoPSigner stored(keychain, clock);
    // A separate object with the same slug, so an equal thumbprint must come from the keyring and
    // not from state inside one storage object.
    KeychainStorage sameSlug(secretServiceTestSlug(), std::nullopt);
    const QString thumbprint = DPoPSigner(sameSlug, clock).jktThumbprint();
    // Removes the item from the real keyring as soon as the second signer has read it. The first
    // signer already holds its key, so it still answers below.
    keychain.deleteData(DPoPSigner::keyName);
    EXPECT_EQ(stored.backend(), DPoPSigner::Backend::softwareKeychain);
    EXPECT_EQ(thumbprint, stored.jktThumbprint());
    // Different storages lead to different keys; the key is not shared across the process.
    EXPECT_NE(thumbprint, first.jktThumbprint());
}

TEST(DPoPSigner, WithoutWritableStorageEachSignerHasItsOwnKey)
{
    const auto clock = std::make_shared<testsupport::FakeClock>();
    RefusingStorage storage;
    const DPoPSigner first(storage, clock);
    const DPoPSigner second(storage, clock);
    EXPECT_EQ(first.backend(), DPoPSigner::Backend::ephemeral);
    EXPECT_NE(first.jktThumbprint(), second.jktThumbprint());
    const Proof proof = split(first.generateProof(QUrl(QStringLiteral("https://h/")), QStringLiteral("GET")));
    // The ephemeral key is a full signing key: proofs made with it verify like others.
    EXPECT_TRUE(verifiesWithJwk(proof.header.value("jwk").toObject(), proof.signingInput, proof.signature));
}

// A read that fails is not "no key": the stored key may be the one the session is bound to. The signer signs with
// a key of its own for this run and leaves the stored one alone; once the store reads again the old key is back.
TEST(DPoPSigner, AFailedReadKeepsTheStoredKeyAndSignsWithAnEphemeralOne)
{
    const auto clock = std::make_shared<testsupport::FakeClock>();
    LockableStorage storage;
    storage.setData(goldenKey, DPoPSigner::keyName);
    // Forgets the seeding write, so the count below covers the signer alone.
    storage.writes = 0;

    storage.locked = true;
    const DPoPSigner locked(storage, clock);
    EXPECT_EQ(locked.backend(), DPoPSigner::Backend::ephemeral);
    EXPECT_TRUE(locked.storedKeyUnread());
    EXPECT_NE(locked.jktThumbprint(), goldenThumbprint);
    // A write here would replace the stored key and lose it for good.
    EXPECT_EQ(storage.writes, 0);
    const Proof proof = split(locked.generateProof(QUrl(QStringLiteral("https://h/")), QStringLiteral("GET")));
    EXPECT_TRUE(verifiesWithJwk(proof.header.value("jwk").toObject(), proof.signingInput, proof.signature));

    storage.locked = false;
    // A new signer is needed: the key is chosen at construction, and the one built while locked
    // keeps its own.
    const DPoPSigner unlocked(storage, clock);
    EXPECT_EQ(unlocked.jktThumbprint(), goldenThumbprint);
    EXPECT_EQ(unlocked.backend(), DPoPSigner::Backend::softwareKeychain);
    EXPECT_FALSE(unlocked.storedKeyUnread());
}

TEST(DPoPSigner, DerSignaturesToFixedWidth)
{
    const QByteArray r32(32, '\x11');
    const QByteArray s32(32, '\x22');
    // The first byte of this number, 81, has its top bit set, so DER puts a zero in front to keep
    // it positive: 33 bytes for a 32-byte value.
    const QByteArray r33 = QByteArray(1, '\0') + QByteArray(32, '\x81');
    // A value whose leading byte is zero is shorter in DER; the conversion must pad it on the left
    // to 32 bytes again.
    const QByteArray s31(31, '\x33');
    // Writes the short form of the length, one byte, which holds only below 128. Two 32-byte
    // integers give 2 * (2 + 32) = 68.
    auto integer = [](const QByteArray& value) { return "\x02" + QByteArray(1, char(value.size())) + value; };
    auto sequence = [](const QByteArray& content) { return "\x30" + QByteArray(1, char(content.size())) + content; };

    // A result of nullopt means the conversion must throw with the given reason. In the long forms
    // 81 announces one length byte: 44 is 68 content bytes, and 46 is 70, since both integers then
    // have a three-byte header. Inputs with embedded zeros are given an explicit size where a C
    // string would end early.
    const struct {
        const char* name;
        QByteArray der;
        std::optional<QByteArray> result;
        const char* reason;
    } cases[] {
        {"plain", sequence(integer(r32) + integer(s32)), r32 + s32, ""},
        {"33-byte R and 31-byte S", sequence(integer(r33) + integer(s31)),
         QByteArray(32, '\x81') + QByteArray(1, '\0') + s31, ""},
        {"long-form sequence length", "\x30\x81\x44" + integer(r32) + integer(s32), r32 + s32, ""},
        {"long-form integer length",
         "\x30\x46" + ("\x02\x81\x20" + r32) + ("\x02\x81\x20" + s32), r32 + s32, ""},
        {"short component", sequence(integer(QByteArray(1, '\x05')) + integer(s32)),
         QByteArray(31, '\0') + QByteArray(1, '\x05') + s32, ""},
        {"empty", QByteArray(), std::nullopt, "der_not_sequence"},
        {"two bytes", QByteArray("\x30\x00", 2), std::nullopt, "der_not_sequence"},
        {"wrong outer tag", "\x31" + sequence(integer(r32) + integer(s32)).mid(1), std::nullopt, "der_not_sequence"},
        {"wrong inner tag", sequence("\x03\x20" + r32 + integer(s32)), std::nullopt, "der_not_integer"},
        {"S missing", sequence(integer(r32)), std::nullopt, "der_not_integer"},
        {"sequence past the input", "\x30\x7f" + integer(r32) + integer(s32), std::nullopt, "der_bad_length"},
        {"integer past the input", QByteArray("\x30\x04\x02\x7f\x01\x02", 6), std::nullopt, "der_bad_length"},
        {"indefinite length", "\x30\x80" + integer(r32) + integer(s32), std::nullopt, "der_bad_length"},
        {"five length bytes", "\x30\x85\x00\x00\x00\x00\x44" + integer(r32) + integer(s32), std::nullopt,
         "der_bad_length"},
        {"length bytes past the input", QByteArray("\x30\x84\x00", 3), std::nullopt, "der_bad_length"},
        {"huge integer length", QByteArray("\x30\x06\x02\x84\xff\xff\xff\xff", 8), std::nullopt, "der_bad_length"},
        {"component too long", sequence(integer(QByteArray(33, '\x01')) + integer(s32)), std::nullopt,
         "der_component_too_long"},
        {"bytes after S", sequence(integer(r32) + integer(s32)) + QByteArray(1, '\0'), std::nullopt, "der_trailing_bytes"},
        {"bytes after S inside the sequence", sequence(integer(r32) + integer(s32) + QByteArray("\x05\x00", 2)), std::nullopt,
         "der_trailing_bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // 32 is the width of one component, so a successful result has 64 bytes.
            const QByteArray result = DPoPSigner::derToJoseECDSA(c.der, 32);
            // Also catches a missing exception: a returned value never equals the nullopt of a
            // failing case.
            EXPECT_EQ(std::optional(result), c.result);
        } catch (const TolvaneError& error) {
            EXPECT_EQ(c.result, std::nullopt);
            // Compares the whole error, so a rejection for the wrong reason fails as well.
            EXPECT_EQ(error, TolvaneError::dpopUnavailable(QString::fromLatin1(c.reason)));
        }
    }
}
