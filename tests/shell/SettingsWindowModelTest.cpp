/*
 * Drives the window model without any QML, to pin down the task that runs with each showing. One
 * test shows, hides and shows again and expects a full run each time; the other hides while the
 * volume listing is pending and expects its answer to be ignored.
 */
#include "SettingsFixture.h"

#include <QSignalSpy>

using namespace vostrand;
using namespace settingstest;

namespace {

ProbedVolume volume(const std::string& path, const std::string& name)
{
    return {path, name, 245'107'000'000, 494'384'000'000};
}

struct SettingsWindowModelFixture : ::testing::Test {
    SettingsWorld world;
    SettingsWindowModel& window = world.models->window();
    MonitorTabModel& monitor = world.models->monitor();
};

} // namespace

TEST_F(SettingsWindowModelFixture, EachShowingRunsTheWindowTaskOnce)
{
    world.volumes.volumes = {volume("/", "System Disk")};
    world.showAndWait();
    EXPECT_TRUE(window.isSettingsPresented());
    window.onHidden();
    EXPECT_FALSE(window.isSettingsPresented());
    world.volumes.volumes.push_back(volume("/data", "Data"));
    world.showAndWait();
    EXPECT_EQ(world.eventNames(), (QStringList{"settings_viewed", "settings_viewed"}));
    // Two showings, two refreshes: the permission is read again each time, not kept from the
    // first.
    EXPECT_EQ(world.calls.count("refreshNotifications"), 2);
    EXPECT_EQ(world.volumes.listings, 2);
    EXPECT_EQ(monitor.volumes().size(), 2u);
}

TEST_F(SettingsWindowModelFixture, AHiddenWindowDropsItsTaskResult)
{
    world.volumes.volumes = {volume("/", "System Disk")};
    QSignalSpy finished(&window, &SettingsWindowModel::windowTaskFinished);
    window.onShown();
    window.onHidden();
    EXPECT_EQ(world.volumes.listings, 1);
    // Turns the event loop until the fake has answered, with a limit so that a lost answer fails
    // the check below and doesn't hang.
    for (int turn = 0; turn < 100 && world.volumes.answered == 0; ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(world.volumes.answered, 1);
    // One more turn, so a model that wrongly kept the result would have had its chance to store
    // it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(monitor.volumes().empty()) << "the listing of an ended showing is dropped";
    EXPECT_EQ(finished.size(), 0);
}
