/*
 * Checks the small JSON record that describes a cached scan, both as it is written and as it is
 * read back. One sample record serves the writing tests; the reading tests start from a valid text
 * and damage one part at a time. Reading is strict about the six known members, and a text that
 * breaks a rule yields no record at all.
 */
#include "Vostrand/filetree/ScanCacheMeta.h"

#include <gtest/gtest.h>

#include <string>

using namespace vostrand;

namespace {

// The quotes and backslash in the path force escaping, and the total size would lose its last
// digit if it passed through a double: 9007199254740993 would become 9007199254740992.
ScanCacheMeta sample()
{
    ScanCacheMeta meta;
    meta.rootPath = "/home/u/a \"quoted\" \\ path";
    meta.scannedAt = ScanCacheMeta::TimePoint(std::chrono::seconds(1772600767));
    meta.ttlHours = 100000;
    meta.totalSize = 9007199254740993ULL; // 2^53 + 1: not exact as a double
    meta.fileCount = 12;
    meta.directoryCount = 3;
    return meta;
}

} // namespace

TEST(ScanCacheMeta, WritesTheSixKeysInOrderWithoutBlanks)
{
    EXPECT_EQ(sample().toJson(),
              "{\"rootPath\":\"/home/u/a \\\"quoted\\\" \\\\ path\",\"scannedAt\":\"2026-03-04T05:06:07Z\","
              "\"ttlHours\":100000,\"totalSize\":9007199254740993,\"fileCount\":12,\"directoryCount\":3}");
}

TEST(ScanCacheMeta, RoundTripsExactly)
{
    const auto back = ScanCacheMeta::fromJson(sample().toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample());
}

// The fraction is cut off, not rounded: 999 ms past second 07 is still written as 07.
TEST(ScanCacheMeta, WritesSubSecondTimesInWholeSeconds)
{
    ScanCacheMeta meta = sample();
    meta.scannedAt += std::chrono::milliseconds(999);
    EXPECT_NE(meta.toJson().find("\"scannedAt\":\"2026-03-04T05:06:07Z\""), std::string::npos);
}

// A lone 0xe9 byte is not valid UTF-8 and comes back as U+FFFD (ef bf bd), so such a path does not
// survive the round trip unchanged.
TEST(ScanCacheMeta, ReplacesBytesThatAreNotUtf8)
{
    ScanCacheMeta meta = sample();
    meta.rootPath = std::string("/caf\xe9");
    const auto back = ScanCacheMeta::fromJson(meta.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rootPath, "/caf\xef\xbf\xbd");
}

TEST(ScanCacheMeta, RefusesSidecarsThatAreNotAValidRecord)
{
    const std::string good = R"({"rootPath":"/a","scannedAt":"2026-03-04T05:06:07Z","ttlHours":24,)"
                             R"("totalSize":5,"fileCount":1,"directoryCount":0})";
    // The undamaged text must be accepted, or the refusals below would prove nothing.
    ASSERT_TRUE(ScanCacheMeta::fromJson(good));
    // Changes only the first match. `from` must occur in the text, since otherwise
    // std::string::replace throws.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* what;
        std::string json;
    };
    // The years 4052 and 1600 are valid dates, but a 64-bit count of nanoseconds around 1970
    // reaches only from about 1677 to 2262; they must be refused, not wrapped to another time.
    const Case cases[] = {
        {"not JSON", "{\"rootPath\":"},
        {"an array", "[1,2]"},
        {"empty", ""},
        {"missing rootPath", replace("\"rootPath\":\"/a\",", "")},
        {"missing scannedAt", replace("\"scannedAt\":\"2026-03-04T05:06:07Z\",", "")},
        {"missing ttlHours", replace("\"ttlHours\":24,", "")},
        {"missing totalSize", replace("\"totalSize\":5,", "")},
        {"missing fileCount", replace("\"fileCount\":1,", "")},
        {"missing directoryCount", replace(",\"directoryCount\":0", "")},
        {"fractional seconds", replace("07Z", "07.250Z")},
        {"date without zone", replace("07Z", "07")},
        {"date as a number", replace("\"2026-03-04T05:06:07Z\"", "1772600767")},
        {"31 February", replace("03-04", "02-31")},
        {"a year the clock cannot hold (found by fuzzing)", replace("2026-", "4052-")},
        {"a year far before the clock's range", replace("2026-", "1600-")},
        {"hour 24", replace("T05", "T24")},
        {"fractional lifetime", replace("24", "24.5")},
        {"lifetime as text", replace("24", "\"24\"")},
        {"negative size", replace("\"totalSize\":5", "\"totalSize\":-5")},
        {"rootPath as a number", replace("\"/a\"", "7")},
        {"null count", replace("\"fileCount\":1", "\"fileCount\":null")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ScanCacheMeta::fromJson(c.json)) << c.what;
    }
}

TEST(ScanCacheMeta, AcceptsOffsetsAndIgnoresUnknownKeys)
{
    const auto meta = ScanCacheMeta::fromJson(
        R"({"extra":{"nested":[1,2]},"rootPath":"/a","scannedAt":"2026-03-04T07:06:07+02:00","ttlHours":24,)"
        R"("totalSize":5,"fileCount":1,"directoryCount":0})");
    ASSERT_TRUE(meta);
    // 07:06:07 at two hours ahead of UTC is 05:06:07Z, the same instant as in the sample record.
    EXPECT_EQ(meta->scannedAt, ScanCacheMeta::TimePoint(std::chrono::seconds(1772600767)));
}
