/*
 * Checks that SettingsKeyValueStore and the GUI's settings object can work on one JSON file at the
 * same time. Each must see what the other wrote, and neither may drop the other's keys when it
 * writes. The tests cover alternating writes, a relaunch, and several threads writing at once.
 */
#include "SettingsTestFile.h"

#include "Vostrand/settings/SettingsKeyValueStore.h"
#include "Vostrand/settings/SettingsStore.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using coretest::SettingsTestFile;
using vostrand::SettingsKeyValueStore;

TEST(SettingsKeyValueStoreTest, SharesTheSettingsFileWithTheGuiStoreBothWays)
{
    SettingsTestFile file;
    // Opened before the other store writes, so the read below shows that a value written later by
    // someone else still reaches it.
    auto settings = file.open();
    SettingsKeyValueStore store(file.path());

    store.setValue(QStringLiteral("tolvane.error_telemetry_eu_region"), true);
    EXPECT_EQ(settings->store().value(QLatin1String("tolvane.error_telemetry_eu_region")), QVariant(true));
    // The false default makes a missing or non-boolean value fail the check.
    EXPECT_EQ(file.json().value(QStringLiteral("tolvane.error_telemetry_eu_region")).toBool(false), true);

    settings->setShowHiddenFiles(true);
    settings->store().setValue(QLatin1String("tolvane.error_telemetry_enabled"), false);
    EXPECT_EQ(store.value(QStringLiteral("tolvane.error_telemetry_enabled")), QVariant(false));
    // The GUI store's write kept the value written beside it.
    EXPECT_TRUE(file.json().value(QStringLiteral("tolvane.error_telemetry_eu_region")).toBool(false));

    store.remove(QStringLiteral("tolvane.error_telemetry_enabled"));
    EXPECT_EQ(store.value(QStringLiteral("tolvane.error_telemetry_enabled")), std::nullopt);
    EXPECT_FALSE(file.json().contains(QStringLiteral("tolvane.error_telemetry_enabled")));
    EXPECT_TRUE(file.json().value(QStringLiteral("settings.showHiddenFiles")).toBool());
}

TEST(SettingsKeyValueStoreTest, ValuesSurviveARelaunchWithTheirTypes)
{
    SettingsTestFile file;
    {
        // The inner scope destroys this store before the relaunch, so the value can only come from
        // the file.
        SettingsKeyValueStore store(file.path());
        store.setValue(QStringLiteral("tolvane.error_telemetry_opt_out_shown"), true);
    }
    auto settings = file.relaunch();
    SettingsKeyValueStore store(file.path());
    const auto value = store.value(QStringLiteral("tolvane.error_telemetry_opt_out_shown"));
    ASSERT_TRUE(value);
    // The type is checked as well, because a QVariant holding the text "true" would also pass
    // toBool().
    EXPECT_EQ(value->typeId(), QMetaType::Bool);
    EXPECT_TRUE(value->toBool());
}

TEST(SettingsKeyValueStoreTest, ManyThreadsReadAndWriteWhileTheGuiStoreWrites)
{
    SettingsTestFile file;
    auto settings = file.open();
    SettingsKeyValueStore store(file.path());
    std::atomic<int> reads {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; the rest is captured by reference,
        // so the threads must be joined before these locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                store.setValue(QStringLiteral("k%1").arg(t), i);
                // Tests whether a value is present, not what it is, so a stored 0 counts too.
                if (store.value(QStringLiteral("k%1").arg(t)))
                    ++reads;
            }
        });
    }
    for (int i = 0; i < 20; ++i)
        settings->setMaxScanDepth(i);
    // Joining first makes the counts final: 4 threads with 20 rounds give 80 reads. Each key has a
    // single writer, whose last value is 19, so a lost update would show as a smaller or missing
    // number.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(reads.load(), 80);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(file.json().value(QStringLiteral("k%1").arg(t)).toInt(), 19);
    EXPECT_EQ(file.json().value(QStringLiteral("settings.maxScanDepth")).toInt(), 19);
}
