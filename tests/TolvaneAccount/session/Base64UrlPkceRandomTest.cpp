/*
 * Checks the base64url, PKCE and random helpers against fixed vectors, computed lengths and
 * replacement byte sources. Some random tests pass their own Source to bring about interruptions,
 * short reads and failures, which the system's source would rarely show.
 */
#include "TolvaneAccount/session/Base64Url.h"
#include "TolvaneAccount/session/PKCE.h"
#include "TolvaneAccount/session/SecureRandom.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace tolvane;

TEST(Base64Url, EncodesAndDecodesStrictly)
{
    // 0xfbff splits into the six-bit groups 62, 63 and 60, so both characters that differ from
    // plain base64 appear.
    EXPECT_EQ(Base64Url::encode(QByteArray::fromHex("fbff")), u"-_8");
    EXPECT_EQ(Base64Url::encode(QByteArray(32, '\0')).size(), 43);
    EXPECT_EQ(Base64Url::encode(QByteArray(16, '\0')).size(), 22);
    EXPECT_EQ(Base64Url::encode(QByteArray()), QString());

    // Both alphabets and correct padding are accepted. A length of 4n + 1 is refused, as the last
    // six bits make no byte, and so are whitespace and wrong padding. Empty text gives empty
    // bytes, not std::nullopt.
    const struct {
        const char16_t* text;
        std::optional<QByteArray> bytes;
    } cases[] {
        {u"-_8", QByteArray::fromHex("fbff")},
        {u"+/8", QByteArray::fromHex("fbff")},
        {u"YQ", QByteArray("a")},
        {u"YQ==", QByteArray("a")},
        {u"YWI", QByteArray("ab")},
        {u"", QByteArray()},
        {u"YWJjZ", std::nullopt},
        {u"Y", std::nullopt},
        {u"YQ=a", std::nullopt},
        {u"Y=Q=", std::nullopt},
        {u"YQ===", std::nullopt},
        {u"Y Q", std::nullopt},
        {u" YQ", std::nullopt},
        {u"YQ\n", std::nullopt},
        {u"Y*Q", std::nullopt},
        {u"Y\u00e9Q", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(Base64Url::decode(c.text), c.bytes);
    }
}

TEST(PKCE, MatchesRfc7636AppendixB)
{
    const PKCE pkce = PKCE::fromVerifier(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    EXPECT_EQ(pkce.codeChallenge, u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(pkce.codeChallengeMethod, u"S256");
}

TEST(PKCE, GeneratedPairsAreFreshAndConsistent)
{
    const PKCE a = PKCE::generate();
    const PKCE b = PKCE::generate();
    EXPECT_EQ(a.codeVerifier.size(), 43);
    EXPECT_EQ(a.codeChallenge.size(), 43);
    // The hash is taken over the verifier's text, not over the bytes that text encodes.
    EXPECT_EQ(a.codeChallenge,
              Base64Url::encode(QCryptographicHash::hash(a.codeVerifier.toUtf8(), QCryptographicHash::Sha256)));
    EXPECT_EQ(a, PKCE::fromVerifier(a.codeVerifier));
    EXPECT_NE(a.codeVerifier, b.codeVerifier);
}

TEST(SecureRandom, UrlSafeStringsHaveTheLengthAndAlphabet)
{
    static const QRegularExpression alphabet(QStringLiteral("\\A[A-Za-z0-9_-]*\\z"));
    // Without padding the length is bytes * 8 / 6 rounded up: 1000 bytes are 8000 bits and give
    // 1334 characters.
    for (const auto& [bytes, length] : {std::pair {0u, 0}, {1u, 2}, {16u, 22}, {32u, 43}, {1000u, 1334}}) {
        const QString text = SecureRandom::urlSafeString(bytes);
        EXPECT_EQ(text.size(), length);
        EXPECT_TRUE(alphabet.match(text).hasMatch()) << text.toStdString();
    }
    EXPECT_NE(SecureRandom::urlSafeString(16), SecureRandom::urlSafeString(16));
}

TEST(SecureRandom, RetriesInterruptionsAndShortReads)
{
    int call = 0;
    const SecureRandom::Source stuttering = [&](void* buffer, std::size_t length) -> ssize_t {
        ++call;
        if (call % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        // One byte per successful call, however many were asked for. Each follows an interruption,
        // so 5 bytes take 10 calls.
        std::memset(buffer, 0xab, 1);
        (void)length;
        return 1;
    };
    EXPECT_EQ(SecureRandom::bytes(5, stuttering), QByteArray(5, '\xab'));
    EXPECT_EQ(call, 10);
}

TEST(SecureRandomDeathTest, AFailingSourceEndsTheProcessInsteadOfReturningABuffer)
{
    // The threadsafe style starts the test program anew for the child instead of going on after a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SecureRandom::Source failing = [](void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    // Zero bytes counts as a failure too; retrying it could loop forever.
    const SecureRandom::Source empty = [](void*, std::size_t) -> ssize_t { return 0; };
    EXPECT_DEATH(SecureRandom::urlSafeString(16, failing), "secure random source failed");
    EXPECT_DEATH(SecureRandom::bytes(8, empty), "secure random source failed");
}
