/*
 * Checks that a snapshot of the scan statistics describes one scan as a whole. A completion or a
 * failure replaces the full set of values, stamped with the injected clock, and a reader on
 * another thread must see one set or the other. The last test uses the process-wide instance,
 * whose values outlive the test.
 */
#include "Vostrand/diagnostics/VostrandScanStats.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using vostrand::VostrandScanStats;
using namespace std::chrono_literals;

TEST(VostrandScanStats, AllValuesAbsentBeforeAnyScan)
{
    testsupport::FakeClock clock;
    VostrandScanStats stats(clock);
    EXPECT_EQ(stats.snapshot(), VostrandScanStats::Snapshot{});
}

TEST(VostrandScanStats, EachRecordDescribesExactlyOneScan)
{
    testsupport::FakeClock clock;
    VostrandScanStats stats(clock);
    stats.recordCompletion(5000, 1);
    const auto completedAt = clock.now();
    // Snapshot lists the drive count before the file count, the reverse of recordCompletion's
    // arguments.
    EXPECT_EQ(stats.snapshot(), (VostrandScanStats::Snapshot{completedAt, 1, 5000, false}));

    clock.advance(90s);
    stats.recordFailure(1);
    // A failure also stamps the completion time, and it clears the file count so that the 5000 of
    // the scan before is not taken for its own.
    EXPECT_EQ(stats.snapshot(), (VostrandScanStats::Snapshot{completedAt + 90s, 1, std::nullopt, true}));

    clock.advance(5s);
    stats.recordCompletion(12, 3);
    EXPECT_EQ(stats.snapshot(), (VostrandScanStats::Snapshot{completedAt + 95s, 3, 12, false}));
}

TEST(VostrandScanStats, ReadersOnOtherThreadsNeverSeeAMixOfTwoScans)
{
    testsupport::FakeClock clock;
    VostrandScanStats stats(clock);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const auto s = stats.snapshot();
            // Just three combinations are legal: nothing yet, 7 files on 2 drives, or a failure on
            // 1 drive. The differing drive counts expose a mix of two records.
            const bool none = !s.lastFailed.has_value() && !s.lastTotalFiles && !s.lastDriveCount && !s.lastCompletedAt;
            const bool completion = s.lastFailed == false && s.lastTotalFiles == 7 && s.lastDriveCount == 2;
            const bool failure = s.lastFailed == true && !s.lastTotalFiles && s.lastDriveCount == 1;
            if (!none && !completion && !failure)
                ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        if (i % 2 == 0)
            stats.recordCompletion(7, 2);
        else
            stats.recordFailure(1);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(VostrandScanStats, WhatTheScanFlowRecordsOnTheSharedInstanceIsWhatTheReportReads)
{
    // The shared instance runs on real time, so the stamp can only be bracketed between two
    // readings.
    const auto before = std::chrono::system_clock::now();
    VostrandScanStats::shared().recordCompletion(4321, 1);
    const auto after = std::chrono::system_clock::now();
    const VostrandScanStats::Snapshot snapshot = VostrandScanStats::shared().snapshot();
    EXPECT_EQ(snapshot.lastTotalFiles, 4321);
    EXPECT_EQ(snapshot.lastFailed, false);
    ASSERT_TRUE(snapshot.lastCompletedAt) << "stamped by the system clock";
    EXPECT_GE(*snapshot.lastCompletedAt, before);
    EXPECT_LE(*snapshot.lastCompletedAt, after);

    VostrandScanStats::shared().recordFailure(1);
    EXPECT_EQ(VostrandScanStats::shared().snapshot().lastFailed, true);
}
