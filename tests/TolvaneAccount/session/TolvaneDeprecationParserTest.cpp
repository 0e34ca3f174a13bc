/*
 * Runs header texts through TolvaneDeprecationParser, and version pairs through Semver, against
 * tables of expected results. In the header a comma separates notices and a semicolon separates
 * parameters, and the first word picks an endpoint or a client notice. An unreadable endpoint
 * parameter is left out while its notice stays, but a client notice without min-version disappears
 * altogether. deprecationNotices() takes the same grammar from the headers of a reply.
 */
#include "TolvaneAccount/session/Semver.h"
#include "TolvaneAccount/session/TolvaneDeprecationParser.h"

#include <gtest/gtest.h>

using namespace tolvane;
using namespace std::chrono;

namespace {

// An argument of {} becomes nullopt, which is not equal to an empty text, so the tables can demand
// that a parameter be absent: "reason=" has to give no reason at all.
EndpointDeprecation endpoint(std::optional<const char*> replacement, std::optional<system_clock::time_point> expires,
                             std::optional<const char*> reason)
{
    return {replacement ? std::optional(QUrl(QString::fromUtf8(*replacement))) : std::nullopt, expires,
            reason ? std::optional(QString::fromUtf8(*reason)) : std::nullopt};
}

ClientDeprecation client(const char* minVersion, std::optional<const char*> current = std::nullopt,
                         std::optional<const char*> reason = std::nullopt)
{
    return {QString::fromUtf8(minVersion), current ? std::optional(QString::fromUtf8(*current)) : std::nullopt,
            reason ? std::optional(QString::fromUtf8(*reason)) : std::nullopt};
}

// Midnight UTC. The cases with a time add 10h to it: 12:00 at +02:00 is 10:00 UTC, the same
// instant as 10:00Z.
const system_clock::time_point jan31 = sys_days(2026y / January / 31);

} // namespace

TEST(TolvaneDeprecationParser, ReadsTheHeaderGrammar)
{
    // Commas split before anything else and quotes have no meaning, so reason="a, b" keeps just
    // the quote and the a, and the rest is dropped as an unknown notice. Leading equals signs are
    // skipped and the next one ends the name: "==reason==x" gives the reason "=x". When a
    // parameter is repeated, the last one counts.
    const struct {
        const char* header;
        QList<TolvaneDeprecationNotice> expected;
    } cases[] {
        {"endpoint; replacement=https://id.example/v2/x; expires=2026-01-31; reason=retired",
         {endpoint("https://id.example/v2/x", jan31, "retired")}},
        {"Endpoint;EXPIRES=2026-01-31T10:00:00Z", {endpoint({}, jan31 + 10h, {})}},
        {"endpoint;expires=2026-01-31T12:00:00+02:00", {endpoint({}, jan31 + 10h, {})}},
        {"endpoint;expires=2026-01-31T10:00:00.123Z", {endpoint({}, {}, {})}},
        {"endpoint;expires=31/01/2026", {endpoint({}, {}, {})}},
        {"endpoint;expires=2026-02-30", {endpoint({}, {}, {})}},
        {"endpoint", {endpoint({}, {}, {})}},
        {"client; min-version=2.0.0; current=1.4.0", {client("2.0.0", "1.4.0")}},
        {"client; current=1.4.0", {}},
        {"client; min-version = 2.0 ; reason = upgrade now", {client("2.0", {}, "upgrade now")}},
        {"endpoint; reason=\"quoted\"", {endpoint({}, {}, "\"quoted\"")}},
        {"endpoint; reason=a=b", {endpoint({}, {}, "a=b")}},
        {"endpoint; reason=", {endpoint({}, {}, {})}},
        {"endpoint; =x", {endpoint({}, {}, {})}},
        {"endpoint; =reason=x", {endpoint({}, {}, "x")}},
        {"endpoint; ==reason==x", {endpoint({}, {}, "=x")}},
        {"endpoint; reason=first; reason=second", {endpoint({}, {}, "second")}},
        {"endpoint; reason=x, y", {endpoint({}, {}, "x")}},
        {"endpoint; reason=\"a, b\"", {endpoint({}, {}, "\"a")}},
        {", ,endpoint,,client;min-version=1,foo", {endpoint({}, {}, {}), client("1")}},
        {"", {}},
        {",,,;;;", {}},
        {"endpoint;;;reason=x;;", {endpoint({}, {}, "x")}},
        {"\tendpoint\t;\treason\t=\tx\t", {endpoint({}, {}, "x")}},
        {"endpoint; reason=a\x01" "b", {endpoint({}, {}, "a\x01" "b")}},
        {"endpoint\n; reason=x", {}},
        {"unknown; min-version=1", {}},
        // A replacement is kept only as an absolute https address with a host.
        {"endpoint; replacement=http://id.example/x", {endpoint({}, {}, {})}},
        {"endpoint; replacement=javascript:alert(1)", {endpoint({}, {}, {})}},
        {"endpoint; replacement=file:///etc/passwd", {endpoint({}, {}, {})}},
        {"endpoint; replacement=/v2/x", {endpoint({}, {}, {})}},
        {"endpoint; replacement=https:///nohost", {endpoint({}, {}, {})}},
        {"endpoint; replacement=https://id.example/a b", {endpoint({}, {}, {})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(TolvaneDeprecationParser::parse(QString::fromUtf8(c.header)), c.expected);
    }
}

TEST(TolvaneDeprecationParser, NoticesOfAReply)
{
    platform::HttpReply reply;
    EXPECT_TRUE(deprecationNotices(reply).isEmpty());
    // The header has to be found in this odd mix of upper and lower case too.
    reply.headers = {{"tolvane-DEPRECATION", "client;min-version=3"}};
    EXPECT_EQ(deprecationNotices(reply), (QList<TolvaneDeprecationNotice> {client("3")}));
}

TEST(Semver, ComparesDottedVersions)
{
    // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as 0. A part that
    // isn't a whole number, or doesn't fit 64 bits, is 0 as well: 1.2.3-beta reads as 1.2.0 and
    // equals 1.2. Empty parts are skipped, which makes 1..2 equal to 1.2.
    const struct {
        const char16_t* a;
        const char16_t* b;
        int expected;
    } cases[] {
        {u"1.2", u"1.2.0", 0},       {u"1.10", u"1.9", 1},      {u"1.2.3", u"1.3", -1},
        {u"1.2.3-beta", u"1.2", 0},  {u"", u"0.0", 0},          {u"2", u"10", -1},
        {u"1..2", u"1.2", 0},        {u"2.1.7-rc1", u"2.1.0", 0}, {u"rc1", u"0", 0},
        {u"1. 2", u"1.0", 0},        {u"+3", u"3", 0},          {u"-1", u"0", -1},
        {u"99999999999999999999", u"0", 0}, {u"9223372036854775807", u"9223372036854775806", 1},
        {u"2.1.6", u"2.1.6", 0},     {u"0.9.2", u"0.10", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.a).toStdString() + " vs " + QString::fromUtf16(c.b).toStdString());
        EXPECT_EQ(Semver::compare(c.a, c.b), c.expected);
        // Swapping the sides must flip the sign exactly, so a compare() that looked at one side's
        // extra parts alone would fail here.
        EXPECT_EQ(Semver::compare(c.b, c.a), -c.expected);
    }
}
