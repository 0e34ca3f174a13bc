/*
 * Pins down how an error report is made anonymous and groupable. Messages first go through
 * normalizeMessage, which swaps volatile parts for placeholders; the resulting template then feeds
 * fingerprint together with severity, category and an optional frame digest. Further tests cover
 * character counting by grapheme cluster, type names taken from the dynamic type, and the daily
 * token built from an install and a UTC date. The tests share no state, and several compare
 * against literal digests, so a change to the normalizing rules or the hashed input shows up here.
 */
#include "TolvaneAccount/telemetry/ErrorScrubbing.h"

#include <gtest/gtest.h>

#include <stdexcept>

using tolvane::ErrorScrubbing;
using namespace std::chrono;

namespace {

namespace outer {
// Sits in a named namespace inside an unnamed one, so its qualified name has two prefixes that
// typeName has to strip.
struct Inner : std::runtime_error {
    Inner()
        : std::runtime_error("inner")
    {
    }
};
// Its template argument is itself qualified. Cutting the name at the last "::" would leave only
// the tail of the argument, so the qualifiers have to be removed in front of the angle bracket.
template <class T>
struct Wrapped : std::logic_error {
    Wrapped()
        : std::logic_error("wrapped")
    {
    }
};
} // namespace outer

// The parameter hides the chrono type of the same name, which is why the type is written out in
// full here.
system_clock::time_point utc(long long seconds)
{
    return system_clock::time_point(std::chrono::seconds(seconds));
}

} // namespace

// The exception type is appended only to short messages and keeps its case, because it joins after
// the lower-casing: "Bad" with DecodingError gives "bad DecodingError", while "Something went
// wrong" is long enough to stand alone.
TEST(ErrorScrubbingTest, NormalizeMessageReplacesInOrderLowerCasesAndCollapses)
{
    struct Case {
        const char16_t* message;
        // Both no value and an empty string mean that nothing is appended, not even the separating
        // space.
        std::optional<QString> exceptionType;
        const char16_t* expected;
    };
    // Limits shown by the rows: 4567 becomes <n> but 123 stays, and the seven hex digits of
    // "deadbee" stay while a run of forty becomes <hex>. A path starts at its slash, so "a/b,"
    // turns into "a<path>,", and it ends before a comma, quote or angle bracket. A message of
    // white space alone comes back untouched unless a type is given, which then replaces it.
    const Case cases[] = {
        {u"Upload failed for jane.doe+x@mail.example.com at 2024-05-01T10:00:00Z", {},
         u"upload failed for <email> at <ts>"},
        {u"Timeout after 30000 ms reading /Users/a/b.txt", {}, u"timeout after <n> ms reading <path>"},
        {u"Bad", QStringLiteral("DecodingError"), u"bad DecodingError"},
        {u"Err 12345", QStringLiteral("IOFailure"), u"err <n> IOFailure"},
        {u"Something went wrong", QStringLiteral("IOFailure"), u"something went wrong"},
        {u"Bad", QString(), u"bad"},
        {u" \n  \t\n ", {}, u" \n  \t\n "},
        {u"  \n ", QStringLiteral("Oops"), u"Oops"},
        {u"open C:\\Temp\\x.log and \\\\host\\share\\file now", {}, u"open <path> and <path> now"},
        {u"see a/b, then \"q/r\" or <s/t>", {}, u"see a<path>, then \"q<path>\" or <s<path>>"},
        {u"sha 0123456789abcdef0123456789abcdef01234567 done", {}, u"sha <hex> done"},
        {u"short deadbee and 123 stay", {}, u"short deadbee and 123 stay"},
        {u"code 4567 here", {}, u"code <n> here"},
        {u"session 123E4567-E89B-12D3-A456-426614174000 gone", {}, u"session <uuid> gone"},
        {u"account ta_AbC-12x denied", {}, u"account <ta_id> denied"},
        // The time stamp goes before the long-number rule could take its year.
        {u"stamp 2024-05-01 10:00:00.123+02:00 late", {}, u"stamp <ts> late"},
        {u"\u00C9COLE   Stra\u00DFe\tFAILED\n\u2003twice", {}, u"\u00E9cole stra\u00DFe failed twice"},
    };
    for (const Case& c : cases) {
        const QString message = QString::fromUtf16(c.message);
        SCOPED_TRACE(message.toStdString());
        EXPECT_EQ(ErrorScrubbing::normalizeMessage(message, c.exceptionType), QString::fromUtf16(c.expected));
    }
}

TEST(ErrorScrubbingTest, HostileMessagesFinishWithoutCrashing)
{
    // One unbroken run of a mebibyte matches no placeholder rule, so the length of the result
    // comes from the cut alone.
    const QString huge(1024 * 1024, QLatin1Char('x'));
    const QString hugeTemplate = ErrorScrubbing::normalizeMessage(huge, std::nullopt);
    EXPECT_EQ(hugeTemplate.size(), ErrorScrubbing::maxScrubbedLength);

    // A very long local part with a domain that has no dot makes an address pattern work hardest.
    // Only finishing with some text is required, not a particular template.
    const QString hugeAddress = QString(1024 * 1024, QLatin1Char('b')) + QStringLiteral("@x");
    EXPECT_FALSE(ErrorScrubbing::normalizeMessage(hugeAddress, std::nullopt).isEmpty());

    QString withNul = QStringLiteral("bad byte here");
    // Index 3 is the first space. The NUL must count as an ordinary character: the size stays 13
    // instead of ending at 3.
    withNul[3] = QChar(0);
    EXPECT_EQ(ErrorScrubbing::normalizeMessage(withNul, std::nullopt).size(), withNul.size());

    QString loneSurrogate = QStringLiteral("broken xtext here");
    // Replaces the "x" with half a surrogate pair, which has no valid UTF-8 form. The scrubber
    // keeps it, and the fingerprint still has its sixteen digits.
    loneSurrogate[7] = QChar(0xD800);
    const QString scrubbed = ErrorScrubbing::normalizeMessage(loneSurrogate, std::nullopt);
    EXPECT_TRUE(scrubbed.contains(QChar(0xD800)));
    EXPECT_EQ(ErrorScrubbing::fingerprint(u"a"_qs, u"b"_qs, u"warn"_qs, u"c"_qs, scrubbed, std::nullopt).size(), 16);

    // A cut never splits a surrogate pair.
    QString pairs;
    for (int i = 0; i < 3000; ++i)
        pairs += QString::fromUtf16(u"\U0001F600");
    const QString head = ErrorScrubbing::normalizeMessage(pairs, std::nullopt);
    EXPECT_FALSE(head.back().isHighSurrogate());
}

TEST(ErrorScrubbingTest, CharactersAreGraphemeClusters)
{
    QString accented; // "e" + combining acute: one character, two code units
    for (int i = 0; i < 300; ++i)
        accented += QString::fromUtf16(u"e\u0301");
    EXPECT_EQ(ErrorScrubbing::characterCount(accented), 300);
    // 256 characters of two code units make 512 units; a cut by code units would return only 128
    // characters.
    const QString head = ErrorScrubbing::firstCharacters(accented, 256);
    EXPECT_EQ(head.size(), 512);
    EXPECT_EQ(ErrorScrubbing::characterCount(head), 256);
    // Seven clusters are still "short" even though they are 14 code units.
    const QString seven = accented.left(14);
    // The text comes back unchanged before the type, so normalizing does not compose "e" and the
    // accent into one code point.
    EXPECT_EQ(ErrorScrubbing::normalizeMessage(seven, QStringLiteral("T")), seven + QStringLiteral(" T"));
}

TEST(ErrorScrubbingTest, TypeNamesAreUnqualifiedDynamicTypes)
{
    const outer::Inner inner;
    // The static type is std::exception, so getting "Inner" proves that the name comes from the
    // object itself.
    const std::exception& asBase = inner;
    EXPECT_EQ(ErrorScrubbing::typeName(asBase), QStringLiteral("Inner"));
    EXPECT_EQ(ErrorScrubbing::typeName(std::runtime_error("x")), QStringLiteral("runtime_error"));
    EXPECT_EQ(ErrorScrubbing::typeName(outer::Wrapped<outer::Inner>()),
              QStringLiteral("Wrapped<(anonymous namespace)::outer::Inner>"));
}

TEST(ErrorScrubbingTest, DigestsMatchTheirFrozenValues)
{
    EXPECT_EQ(ErrorScrubbing::fingerprint(u"vostrand"_qs, u"linux"_qs, u"warn"_qs, u"scan"_qs,
                                          u"upload failed for <email> at <ts>"_qs, std::nullopt),
              u"e6923b4b4d667ad9"_qs);
    // Only the first three frames count. They are trimmed, lower-cased and cut before the
    // parameter list or the arrow, so the first becomes "a.foo". The differently written list
    // below therefore has the same digest, even without a fourth frame.
    const QString digest = ErrorScrubbing::computeFrameDigest(
        {u"  A.foo(x: Int, y: (Int)) -> Result<Int>"_qs, u"B.bar()\t"_qs, u"C"_qs, u"D.ignored()"_qs});
    EXPECT_EQ(digest, u"a01fd2ea9eeb"_qs);
    EXPECT_EQ(ErrorScrubbing::computeFrameDigest({u"a.FOO(other)"_qs, u"b.bar  -> Void"_qs, u"c"_qs}), digest);
    // No frames still give a twelve-digit digest rather than an empty string.
    EXPECT_EQ(ErrorScrubbing::computeFrameDigest({}), u"e3b0c44298fc"_qs);
    EXPECT_EQ(ErrorScrubbing::fingerprint(u"vostrand"_qs, u"linux"_qs, u"error"_qs, u"io"_qs, u"disk full"_qs, digest),
              u"d09283c64e60a250"_qs);
    EXPECT_EQ(ErrorScrubbing::computeDailyToken(u"8b1a9953-c461-4296-8f8e-5f1a0a7b3c2d"_qs, u"2026-01-01"_qs),
              u"2ba19ab19483cf14"_qs);
}

TEST(ErrorScrubbingTest, FingerprintsIgnoreVolatileDetailsButNotCategoryOrSeverity)
{
    // App and platform are fixed, so a difference between two prints can only come from severity,
    // category or message.
    const auto print = [](const QString& severity, const QString& category, const QString& message) {
        return ErrorScrubbing::fingerprint(u"vostrand"_qs, u"linux"_qs, severity, category,
                                           ErrorScrubbing::normalizeMessage(message, std::nullopt), std::nullopt);
    };
    const QString base = print(u"warn"_qs, u"scan"_qs, u"Upload FAILED for a@b.example at 2024-05-01T10:00:00Z"_qs);
    // Another address, a doubled space, a line break and a date written with a space instead of
    // "T" all reduce to the same template as the base message.
    EXPECT_EQ(print(u"warn"_qs, u"scan"_qs, u"upload failed  for x.y@other.example\nat 2025-12-31 23:59:59Z"_qs), base);
    EXPECT_NE(print(u"error"_qs, u"scan"_qs, u"Upload FAILED for a@b.example at 2024-05-01T10:00:00Z"_qs), base);
    EXPECT_NE(print(u"warn"_qs, u"cache"_qs, u"Upload FAILED for a@b.example at 2024-05-01T10:00:00Z"_qs), base);
}

TEST(ErrorScrubbingTest, DailyTokenFollowsTheUtcDayAndTheInstall)
{
    // 1767225600 is midnight UTC at the start of 2026, so one millisecond less must fall on the
    // previous day. 4102444799 is the last second of 2099 and does not fit in 32 signed bits.
    EXPECT_EQ(ErrorScrubbing::utcDateString(utc(1767225600)), u"2026-01-01"_qs);
    EXPECT_EQ(ErrorScrubbing::utcDateString(utc(1767225600) - milliseconds(1)), u"2025-12-31"_qs);
    EXPECT_EQ(ErrorScrubbing::utcDateString(utc(0)), u"1970-01-01"_qs);
    EXPECT_EQ(ErrorScrubbing::utcDateString(utc(4102444799)), u"2099-12-31"_qs);
    // Changing either input alone changes the token, so one install has a different token on the
    // next day.
    const QString day = ErrorScrubbing::computeDailyToken(u"one"_qs, u"2026-01-01"_qs);
    EXPECT_NE(ErrorScrubbing::computeDailyToken(u"two"_qs, u"2026-01-01"_qs), day);
    EXPECT_NE(ErrorScrubbing::computeDailyToken(u"one"_qs, u"2026-01-02"_qs), day);
}
