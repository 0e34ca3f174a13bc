/*
 * Checks how engine events turn into analytics events, first the property conversion alone, then a
 * real scan whose completion has to reach the GUI thread. Recorded events are shared between
 * tests, so the scan test drains the queue and clears them before it starts.
 */
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/filetree/TurboScanService.h"
#include "Vostrand/shell/EngineAnalytics.h"
#include "filetree/ScanTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace vostrand;
using testsupport::TempTree;

TEST(EngineAnalytics, PropertiesKeepTheirTypes)
{
    // 5,000,000,000 does not fit in 32 bits, and the bytes c3 a9 are one UTF-8 character, so a
    // narrowing or Latin-1 conversion would show.
    const EngineEvent event{"e", {{"n", std::int64_t{5'000'000'000}}, {"b", true}, {"s", std::string("t\xc3\xa9")}}};
    const QVariantMap map = EngineAnalytics::properties(event);
    EXPECT_EQ(map.size(), 3);
    EXPECT_EQ(map.value("n"), QVariant(qint64{5'000'000'000}));
    EXPECT_EQ(map.value("b"), QVariant(true));
    EXPECT_EQ(map.value("s"), QVariant(QStringLiteral("t\u00e9")));
}

TEST(EngineAnalytics, ParallelScanCompletionReachesAnalyticsOnTheGuiThread)
{
    TempTree t;
    t.file("a/b", "bytes");
    QCoreApplication::processEvents(); // events other tests' scans left queued
    Analytics::clearRecordedEvents();
    {
        TurboScanService service(platform::Clock::system(), EngineAnalytics::report, {4, {}});
        ScanStream stream = service.scan(t.root(), {});
        scantest::collect(stream);
    } // the event is posted before the scan's thread ends
    EXPECT_TRUE(Analytics::recordedEvents().empty()) << "recorded off the GUI thread";
    QCoreApplication::processEvents();
    const auto events = Analytics::recordedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "scan_turbo_completed");
    // One file and one folder, a: the root is not counted. The four workers come from the
    // service's options.
    EXPECT_EQ(events[0].properties.value("file_count"), QVariant(qint64{1}));
    EXPECT_EQ(events[0].properties.value("folder_count"), QVariant(qint64{1}));
    EXPECT_EQ(events[0].properties.value("worker_count"), QVariant(qint64{4}));
    Analytics::clearRecordedEvents();
}

