/*
 * Checks the conversion between milliseconds since 1970 and UTC text. Each pair in a table is
 * formatted and parsed back, so an error in either direction shows; other tests give the parser
 * different fraction lengths and malformed text.
 */
#include "Platform/IsoTimestamp.h"

#include <gtest/gtest.h>

#include <string>

using vostrand::IsoTimestamp;

namespace {

std::string formatted(std::int64_t millis)
{
    // Exactly as long as the text, with no room for a closing null, so the string below is built
    // with an explicit length.
    char out[IsoTimestamp::length];
    EXPECT_EQ(IsoTimestamp::formatMillis(millis, out), IsoTimestamp::length);
    return std::string(out, IsoTimestamp::length);
}

} // namespace

TEST(IsoTimestamp, FormatsUtcWithMillisecondsAndReadsItBack)
{
    const struct {
        std::int64_t millis;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797133816123, "2026-12-13T03:50:16.123Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},  // leap day of a century leap year
        {4107542399999, "2100-02-28T23:59:59.999Z"}, // 2100 is no leap year
        {1704067199001, "2023-12-31T23:59:59.001Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatted(c.millis), c.text);
        const auto parsed = IsoTimestamp::parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count(), c.millis);
    }
}

TEST(IsoTimestamp, ReadsTimesWithoutOrWithLongerFractions)
{
    const auto whole = IsoTimestamp::parse("2026-12-13T03:50:16Z");
    const auto micro = IsoTimestamp::parse("2026-12-13T03:50:16.123456Z");
    ASSERT_TRUE(whole && micro);
    // The fraction .123456 counts as 123 ms: digits beyond the third are accepted but dropped.
    EXPECT_EQ(*micro - *whole, std::chrono::milliseconds(123));
}

TEST(IsoTimestamp, RejectsMalformedText)
{
    // Among these are a missing Z, month 13, a space for the T, a point without digits and
    // trailing text.
    for (const char* text : {"", "2026-12-13", "2026-12-13T03:50:16.123", "2026-13-13T03:50:16Z",
                             "2026-12-13 03:50:16Z", "2026-12-13T03:50:16.Z", "2026-12-13T03:50:16.123Zjunk"})
        EXPECT_FALSE(IsoTimestamp::parse(text).has_value()) << text;
}
