/*
 * Records events through the static calls of Analytics and reads them back as a copied list, so
 * the list must be fetched again after more tracking. The record is shared by the whole process,
 * so the test clears it before it starts and after it ends.
 */
#include "Vostrand/core/Analytics.h"

#include <gtest/gtest.h>

using namespace vostrand;

TEST(Analytics, RecordsEventsInOrderAndKeepsOnlyTheMostRecent)
{
    Analytics::clearRecordedEvents();
    Analytics::track(QStringLiteral("scan_started"), {{QStringLiteral("engine"), QStringLiteral("turbo")}});
    Analytics::track(QStringLiteral("scan_completed"));
    auto events = Analytics::recordedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, QStringLiteral("scan_started"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("engine")).toString(), QStringLiteral("turbo"));
    EXPECT_EQ(events[1].name, QStringLiteral("scan_completed"));

    // The names run from "0" to kMaxRecorded + 4. The two scan events and "0" to "4" are pushed
    // out, which leaves "5" in front.
    for (std::size_t i = 0; i < Analytics::kMaxRecorded + 5; ++i)
        Analytics::track(QString::number(i));
    events = Analytics::recordedEvents();
    ASSERT_EQ(events.size(), Analytics::kMaxRecorded);
    EXPECT_EQ(events.front().name, QStringLiteral("5"));
    EXPECT_EQ(events.back().name, QString::number(Analytics::kMaxRecorded + 4));

    Analytics::clearRecordedEvents();
    EXPECT_TRUE(Analytics::recordedEvents().empty());
}
