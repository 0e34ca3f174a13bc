/*
 * Checks the encoding, hashing, key and time helpers against fixed vectors and keys made by a test
 * signer. The thumbprint and signature tests share one pattern: take a good public key or proof,
 * confirm it is accepted, then change one thing at a time and expect a refusal. Signatures reach
 * the verifier as raw bytes, so the decoder tested first is also a step of the signature test. The
 * time tests pair each accepted text with its exact millisecond count, and each malformed one with
 * no value.
 */
#include "ReferenceService/Base64Url.h"
#include "ReferenceService/Jose.h"
#include "ReferenceService/Rfc3339.h"
#include "support/DpopProofSigner.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace identity;

TEST(Base64Url, EncodesWithoutPaddingAndDecodesStrictly)
{
    // The bits of fb ff split into 111110, 111111 and 1111 padded to 111100, which are 62, 63 and
    // 60: '-', '_' and '8'. The first two are the characters that differ from plain Base64.
    EXPECT_EQ(base64UrlEncode(QByteArray::fromHex("fbff")), QByteArray("-_8"));
    EXPECT_EQ(base64UrlDecode("-_8"), QByteArray::fromHex("fbff"));
    EXPECT_EQ(base64UrlDecode("YQ"), QByteArray("a"));
    // 32 bytes are 256 bits, and 256 / 6 rounds up to 43 characters; padding would make it 44.
    EXPECT_EQ(base64UrlEncode(QByteArray(32, 'x')).size(), 43);
    // Besides padding, spaces and the plain Base64 alphabet, this covers lengths 5 and 1: a lone
    // last character holds six bits, too few for a byte.
    for (const char* bad : {"YQ==", "Y Q", "+/8", "abcde", "YQ=a", "a"})
        EXPECT_FALSE(base64UrlDecode(bad).has_value()) << bad;
}

TEST(Jose, PkceChallengeOfRfc7636AppendixB)
{
    EXPECT_EQ(sha256Base64Url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(Jose, ThumbprintOfRfc7638Section31)
{
    // RFC 7638 hashes only e, kty and n for an RSA key, so the expected digest comes out only if
    // alg and kid are ignored.
    const QJsonObject jwk{
        {"kty", "RSA"},
        {"n", "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4"
              "n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0"
              "zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-cs"
              "FCur-kEgU8awapJzKnqDKgw"},
        {"e", "AQAB"},
        {"alg", "RS256"},
        {"kid", "2011-04-29"}};
    EXPECT_EQ(jwkThumbprint(jwk), QByteArray("NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs"));
}

TEST(Jose, ThumbprintOfAnEcKeyMatchesTheClientsAndRefusesOddKeys)
{
    const testsupport::DpopProofSigner key;
    EXPECT_EQ(jwkThumbprint(key.publicJwk()), key.thumbprint());
    QJsonObject missing = key.publicJwk();
    missing.remove("y");
    EXPECT_FALSE(jwkThumbprint(missing));
    EXPECT_FALSE(jwkThumbprint(QJsonObject{{"kty", "oct"}, {"k", "abc"}}));
}

TEST(Jose, Es256VerifiesOnlyTheSignedInputWithAPublicP256Key)
{
    const testsupport::DpopProofSigner key;
    const QByteArray proof = key.proof("POST", "http://127.0.0.1:27390/x");
    const qsizetype lastDot = proof.lastIndexOf('.');
    const QByteArray input = proof.left(lastDot);
    const QByteArray signature = *base64UrlDecode(proof.mid(lastDot + 1));
    // An ES256 signature is r and s at 32 bytes each, not a DER structure; the 63-byte case below
    // breaks that length.
    ASSERT_EQ(signature.size(), 64);
    EXPECT_TRUE(verifyEs256(key.publicJwk(), input, signature));
    EXPECT_FALSE(verifyEs256(key.publicJwk(), input + "x", signature));
    const testsupport::DpopProofSigner other;
    EXPECT_FALSE(verifyEs256(other.publicJwk(), input, signature));
    // Copying x into y keeps both coordinates well formed but gives a point that does not lie on
    // the curve.
    QJsonObject offCurve = key.publicJwk();
    offCurve["y"] = offCurve["x"];
    EXPECT_FALSE(verifyEs256(offCurve, input, signature));
    QJsonObject wrongCurve = key.publicJwk();
    wrongCurve["crv"] = "P-384";
    EXPECT_FALSE(verifyEs256(wrongCurve, input, signature));
    EXPECT_FALSE(verifyEs256(key.publicJwk(), input, signature.left(63)));
}

TEST(Rfc3339, WritesUtcMillisecondsAndReadsFullDateTimesOnly)
{
    using namespace std::chrono;
    const SystemTime t(milliseconds(1767225600123));
    EXPECT_EQ(formatRfc3339(t), QStringLiteral("2026-01-01T00:00:00.123Z"));
    EXPECT_EQ(formatRfc3339(SystemTime(seconds(1767225600))), QStringLiteral("2026-01-01T00:00:00.000Z"));

    struct Case {
        const char* text;
        std::optional<std::int64_t> millis;
    };
    // Offsets are subtracted to reach UTC: 01:30 at +01:30 is midnight, and 23:00:00.5 at -01:00
    // is half a second past the next midnight. 30 February and hour 24 have the right shape but
    // are not accepted as times.
    const Case cases[] = {
        {"2026-01-01T00:00:00.123Z", 1767225600123},
        {"2026-01-01T00:00:00Z", 1767225600000},
        {"2026-01-01T01:30:00+01:30", 1767225600000},
        {"2025-12-31T23:00:00.5-01:00", 1767225600500},
        {"2026-01-01", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-01-01 00:00:00Z", std::nullopt},
        {"2026-01-01T24:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parseRfc3339(QString::fromLatin1(c.text));
        // This must stop the test on a mismatch, because the next lines dereference the parsed
        // value whenever a count is expected.
        ASSERT_EQ(parsed.has_value(), c.millis.has_value()) << c.text;
        if (c.millis) {
            EXPECT_EQ(duration_cast<milliseconds>(parsed->time_since_epoch()).count(), *c.millis) << c.text;
        }
    }
}

} // namespace
