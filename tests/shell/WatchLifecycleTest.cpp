/*
 * Runs a watch lifecycle against real settings and checks which hooks it calls and in what order.
 * The fixture keeps the settings in a temporary tree and hands out hooks that append their own
 * name to one shared list. A test changes a setting or runs the launch task, compares the list
 * with the expected names, and clears it before the next step. The quit rule is checked apart from
 * this, as a plain function of two flags.
 */
#include "Vostrand/shell/WatchLifecycle.h"
#include "Vostrand/shell/LaunchTask.h"

#include "Vostrand/settings/AppSettings.h"

#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using vostrand::AppSettings;
using vostrand::GaugelingSchedule;
using vostrand::WatchHooks;
using vostrand::WatchLifecycle;
using vostrand::LaunchTask;
using vostrand::ReviewLaunchMode;
using testsupport::FakeClock;
using testsupport::TempTree;

namespace {

class Lifecycle : public ::testing::Test {
protected:
    Lifecycle()
    {
        // Made after `tree` and `clock`, which it uses; as they are declared first, they are also
        // destroyed after it.
        settings = std::make_unique<AppSettings>(QString::fromStdString(tree.path("settings.json")), clock);
    }
    WatchHooks hooks()
    {
        // The hooks write through `this`, so they must not run after the fixture is gone; a
        // lifecycle local to the test body ends before that.
        auto record = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
        // Filled by position, so the names must follow the field order of WatchHooks.
        return {record("start"), record("stop"), record("reschedule"), record("showTray"), record("hideTray"),
                record("autoEnableOnce")};
    }

    TempTree tree;
    FakeClock clock;
    std::unique_ptr<AppSettings> settings;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST_F(Lifecycle, EnablingAndDisablingStartsAndStopsTheWatchWithItsTray)
{
    settings->setGaugelingEnabled(false);
    WatchLifecycle lifecycle(*settings, hooks());
    EXPECT_EQ(calls, Calls{});

    settings->setGaugelingEnabled(true);
    // The tray comes first on the way up and goes last on the way down.
    EXPECT_EQ(calls, (Calls{"showTray", "start"}));
    calls.clear();

    settings->setGaugelingEnabled(false);
    EXPECT_EQ(calls, (Calls{"stop", "hideTray"}));
}

TEST_F(Lifecycle, AScheduleChangeReschedulesOnlyARunningWatch)
{
    settings->setGaugelingEnabled(true);
    settings->setGaugelingSchedule(GaugelingSchedule::Daily);
    WatchLifecycle lifecycle(*settings, hooks());
    // With the watch already enabled, construction shows the tray but does not start the watch;
    // that waits for the launch task.
    EXPECT_EQ(calls, Calls{"showTray"});
    calls.clear();

    settings->setGaugelingSchedule(GaugelingSchedule::Weekly);
    EXPECT_EQ(calls, Calls{"reschedule"});
    calls.clear();

    settings->setGaugelingEnabled(false);
    calls.clear();
    settings->setGaugelingSchedule(GaugelingSchedule::Every4h);
    EXPECT_EQ(calls, Calls{});
}

TEST_F(Lifecycle, TheLaunchTaskRunsOncePerProcessAcrossWindowReopening)
{
    settings->setGaugelingEnabled(true);
    WatchLifecycle lifecycle(*settings, hooks());
    calls.clear();

    EXPECT_TRUE(lifecycle.runLaunchTask());
    EXPECT_EQ(calls, (Calls{"start", "autoEnableOnce"}));
    calls.clear();

    // The main window closed and shown again.
    EXPECT_FALSE(lifecycle.runLaunchTask());
    EXPECT_FALSE(lifecycle.runLaunchTask());
    EXPECT_EQ(calls, Calls{});
    EXPECT_TRUE(lifecycle.launchTaskRan());
}

TEST_F(Lifecycle, TheLaunchTaskLeavesADisabledWatchStopped)
{
    settings->setGaugelingEnabled(false);
    WatchLifecycle lifecycle(*settings, hooks());
    EXPECT_TRUE(lifecycle.runLaunchTask());
    EXPECT_EQ(calls, Calls{"autoEnableOnce"});
}

TEST_F(Lifecycle, ASettingsLaunchOpensTheSettingsWindowOnceAcrossWindowReopening)
{
    settings->setGaugelingEnabled(true);
    for (const ReviewLaunchMode mode : {ReviewLaunchMode::None, ReviewLaunchMode::Onboarding,
                                        ReviewLaunchMode::Permissions, ReviewLaunchMode::Settings}) {
        // The launch task runs once per lifecycle, so each mode gets a new one; a shared one would
        // leave the later modes without "start".
        WatchLifecycle lifecycle(*settings, hooks());
        calls.clear();
        LaunchTask task(mode, lifecycle, [this] { calls.push_back("showSettings"); });
        task.onMainWindowShown();
        // The settings window opens ahead of the launch task's own hooks.
        const Calls first = mode == ReviewLaunchMode::Settings ? Calls{"showSettings", "start", "autoEnableOnce"}
                                                               : Calls{"start", "autoEnableOnce"};
        EXPECT_EQ(calls, first) << static_cast<int>(mode);
        EXPECT_EQ(task.didRunReviewLaunch(), mode == ReviewLaunchMode::Settings);
        calls.clear();
        // Closed and shown again, twice.
        task.onMainWindowShown();
        task.onMainWindowShown();
        EXPECT_EQ(calls, Calls{}) << static_cast<int>(mode);
    }
}

TEST(QuitRule, LastWindowClosedQuitsUnlessTheWatchIsOnWithATrayHost)
{
    struct Case {
        bool watchEnabled;
        bool trayHost;
        bool quits;
    };
    for (const Case& c : {Case{false, false, true}, Case{false, true, true}, Case{true, false, true},
                          Case{true, true, false}}) {
        EXPECT_EQ(WatchLifecycle::shouldQuitOnLastWindowClosed(c.watchEnabled, c.trayHost), c.quits)
            << "watch " << c.watchEnabled << " tray host " << c.trayHost;
    }
}

} // namespace
