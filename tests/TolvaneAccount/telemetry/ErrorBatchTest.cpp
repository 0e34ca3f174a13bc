/*
 * Pins the JSON that an ErrorBatch writes and the text form of its times. The helpers build
 * entries and batches from fixed ids and times, so the first test can compare whole bytes, while
 * the second parses the output again to look at single fields. Entry and event id belong together
 * by position, so a batch needs as many ids as entries.
 */
#include "TolvaneAccount/telemetry/ErrorBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using tolvane::CoalescedEntry;
using tolvane::ErrorBatch;
using namespace std::chrono;

namespace {

// Counts from the Unix epoch in UTC, so at(0, 7) is 7 ms after the start of 1970.
CoalescedEntry::TimePoint at(long long seconds, long long millis = 0)
{
    return CoalescedEntry::TimePoint(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis));
}

CoalescedEntry minimalEntry()
{
    // Leaves all optional fields unset, along with the online and signed-in state, so the golden
    // text also pins the defaults of those two.
    CoalescedEntry entry;
    entry.fingerprint = QStringLiteral("0123456789abcdef");
    entry.severity = QStringLiteral("warn");
    entry.category = QStringLiteral("scan");
    entry.messageTemplate = QStringLiteral("scan failed: category=scan");
    entry.count = 3;
    entry.firstSeen = at(1740821412); // 2025-03-01T09:30:12Z
    entry.lastSeen = at(1740821412, 345);
    return entry;
}

ErrorBatch batchOf(std::vector<CoalescedEntry> entries)
{
    ErrorBatch batch {QStringLiteral("00000000-0000-4000-8000-000000000001"), QStringLiteral("2ba19ab19483cf14"),
                      QStringLiteral("vostrand"), QStringLiteral("linux"), QStringLiteral("2.1.6"),
                      QStringLiteral("Linux 6.1.0"), std::move(entries), {}};
    // The size is read from batch.entries because `entries` has been moved from. The index
    // completes the last group, so entry 0 gets an id ending in 100. Ids keep their 36 characters
    // for up to ten entries.
    for (std::size_t i = 0; i < batch.entries.size(); ++i)
        batch.eventIds.append(QStringLiteral("00000000-0000-4000-8000-00000000010%1").arg(i));
    return batch;
}

QJsonObject parsed(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(ErrorBatchTest, MinimalEntryEncodesToItsGoldenForm)
{
    const QByteArray json = batchOf({minimalEntry()}).toJson();
    // The adjacent raw strings join into one line without spaces. Keys stand in alphabetical order
    // at both levels, and a change of order, spacing or default breaks the comparison.
    EXPECT_EQ(json,
              R"({"app_slug":"vostrand","app_version":"2.1.6","batch_id":"00000000-0000-4000-8000-000000000001",)"
              R"("daily_token":"2ba19ab19483cf14","events":[{"category":"scan",)"
              R"("client_event_id":"00000000-0000-4000-8000-000000000100","count":3,)"
              R"("fingerprint":"0123456789abcdef","first_seen":"2025-03-01T09:30:12.000Z",)"
              R"("last_seen":"2025-03-01T09:30:12.345Z","message_template":"scan failed: category=scan",)"
              R"("online":true,"severity":"warn","signed_in":false}],"os_version":"Linux 6.1.0",)"
              R"("platform":"linux","schema_version":1})");
    const QJsonObject batch = parsed(json);
    // Counting the keys shows that unset optional fields are left out altogether and not written
    // as null.
    EXPECT_EQ(batch.keys().size(), 8);
    EXPECT_EQ(batch.value(u"events").toArray().first().toObject().keys().size(), 10);
}

TEST(ErrorBatchTest, OptionalFieldsAppearOnlyWhenPresent)
{
    CoalescedEntry entry = minimalEntry();
    // An empty list is not an absent one: it must be written as an empty array, whereas the unset
    // specId gives no key.
    entry.topFrames = QStringList {};
    entry.frameDigest = QStringLiteral("e3b0c44298fc");
    CoalescedEntry full = minimalEntry();
    full.specId = QStringLiteral("token-refresh");
    full.exceptionType = QStringLiteral("AuthError");
    // The quotes here and the line break in the breadcrumb need escaping in JSON, and must read
    // back unchanged.
    full.topFrames = QStringList {QStringLiteral("a()"), QStringLiteral("b \"quoted\"")};
    full.frameDigest = QStringLiteral("a01fd2ea9eeb");
    full.breadcrumbs = std::vector<tolvane::BreadcrumbEntry> {{"t", "info", "c", "line\nbreak"}};
    full.sessionUptimeSeconds = 42;

    const QJsonArray events = parsed(batchOf({entry, full}).toJson()).value(u"events").toArray();
    ASSERT_EQ(events.size(), 2);
    const QJsonObject empty = events[0].toObject();
    EXPECT_TRUE(empty.value(u"top_frames").isArray());
    EXPECT_TRUE(empty.value(u"top_frames").toArray().isEmpty());
    EXPECT_EQ(empty.value(u"frame_digest").toString(), u"e3b0c44298fc");
    EXPECT_FALSE(empty.contains(u"spec_id"));

    const QJsonObject rich = events[1].toObject();
    // The ten keys of a minimal event plus the six optional ones set above.
    EXPECT_EQ(rich.keys().size(), 16);
    EXPECT_EQ(rich.value(u"spec_id").toString(), u"token-refresh");
    EXPECT_EQ(rich.value(u"exception_type").toString(), u"AuthError");
    EXPECT_EQ(rich.value(u"top_frames").toArray().at(1).toString(), u"b \"quoted\"");
    EXPECT_EQ(rich.value(u"breadcrumbs").toArray().at(0).toObject(),
              (QJsonObject {{"ts", "t"}, {"level", "info"}, {"category", "c"}, {"msg", "line\nbreak"}}));
    EXPECT_EQ(rich.value(u"session_uptime_seconds").toInteger(), 42);
}

TEST(ErrorBatchTest, TimesAreUtcWithExactlyThreeFractionDigits)
{
    EXPECT_EQ(ErrorBatch::isoTime(at(1740821412)), u"2025-03-01T09:30:12.000Z");
    // Surplus digits are cut, not rounded: 999999 microseconds give .999, where rounding would
    // move the time on to 09:30:13.000.
    EXPECT_EQ(ErrorBatch::isoTime(at(1740821412) + microseconds(999999)), u"2025-03-01T09:30:12.999Z");
    // Small fractions are padded with zeros, so 7 ms reads .007.
    EXPECT_EQ(ErrorBatch::isoTime(at(0, 7)), u"1970-01-01T00:00:00.007Z");
}
