/*
 * Drives the monitor tab's model inside a SettingsWorld and checks the drive ticks, the hour and
 * threshold helpers, the master switch and the no-tray note. Input goes through the model's
 * setters or straight into world.settings; results are read back from the settings, the model's
 * getters and the events and calls that the world records. Tests that look at drives fill
 * world.volumes before showAndWait(), so that the showing picks them up. The hour and rounding
 * tests call static functions and need no world.
 */
#include "SettingsFixture.h"

#include <QSignalSpy>

using namespace vostrand;
using namespace settingstest;
using Status = NotificationPermission::Status;

namespace {

ProbedVolume volume(const std::string& path, const std::string& name)
{
    // The third field is the free space and the fourth the total, both in bytes; the size line
    // test below depends on that order.
    return {path, name, 245'107'000'000, 494'384'000'000};
}

struct MonitorTabModelFixture : ::testing::Test {
    SettingsWorld world;
    // A reference into world.models, so world has to stay declared above it: members are
    // initialised in declaration order.
    MonitorTabModel& monitor = world.models->monitor();
};

} // namespace

TEST_F(MonitorTabModelFixture, VolumeTicksFollowTheMonitoredListAndNeverStoreAnEmptyOne)
{
    // Path order and name order differ on purpose, so the first case can tell which of the two the
    // stored list follows.
    world.volumes.volumes = {volume("/", "System Disk"), volume("/data", "Data"), volume("/media/b", "Backup"),
                             volume("/media/c", "Camera")};
    world.showAndWait();
    // Sorted by name: Backup, Camera, Data, System Disk.
    struct Case {
        const char* what;
        QStringList before;
        QString path;
        bool monitored;
        QStringList after;
    };
    // An empty stored list means that all drives are monitored. Unticking /data from it therefore
    // writes out the rest by name: Backup, Camera, System Disk, which is /media/b, /media/c, /.
    // For the same reason the last path can't be removed: the list would become empty and turn all
    // drives on again. A path that isn't mounted counts as an entry, so {"/gone", "/data"} may
    // shrink to {"/gone"}.
    const Case cases[] = {
        {"untick with the empty list stores the others in list order", {}, "/data", false,
         {"/media/b", "/media/c", "/"}},
        {"tick appends at the end", {"/media/b"}, "/data", true, {"/media/b", "/data"}},
        {"tick of a listed path changes nothing", {"/media/b", "/data"}, "/data", true, {"/media/b", "/data"}},
        {"an unmounted path is kept", {"/gone", "/data"}, "/data", false, {"/gone"}},
        {"untick of the last listed drive is refused", {"/data"}, "/data", false, {"/data"}},
        {"untick of the only listed drive among unmounted ones", {"/gone", "/data"}, "/gone", false, {"/data"}},
    };
    for (const Case& c : cases) {
        // Each case writes its own starting list, so no case depends on the result of the one
        // before.
        world.settings.setGaugelingVolumes(c.before);
        monitor.setVolumeMonitored(c.path, c.monitored);
        EXPECT_EQ(world.settings.gaugelingVolumes(), c.after) << c.what;
    }

    world.settings.setGaugelingVolumes({});
    for (const QVariant& row : monitor.availableVolumes())
        EXPECT_TRUE(row.toMap().value("monitored").toBool());
    // A list that names only an unmounted drive isn't treated like an empty one: no mounted drive
    // shows as ticked.
    world.settings.setGaugelingVolumes({"/gone"});
    for (const QVariant& row : monitor.availableVolumes())
        EXPECT_FALSE(row.toMap().value("monitored").toBool()) << "no listed path is mounted";

    // The guard: the one ticked drive cannot be unticked; others can.
    world.settings.setGaugelingVolumes({"/data"});
    // With only /data stored, its row reports canUntick false, while the three unticked rows
    // report true.
    for (const QVariant& value : monitor.availableVolumes()) {
        const QVariantMap row = value.toMap();
        EXPECT_EQ(row.value("canUntick").toBool(), row.value("path") != "/data") << row.value("path").toString().toStdString();
    }
}

TEST_F(MonitorTabModelFixture, ASingleMountedDriveCannotBeUntickedWhileTheListIsEmpty)
{
    world.volumes.volumes = {volume("/", "System Disk")};
    world.showAndWait();
    EXPECT_FALSE(monitor.availableVolumes().value(0).toMap().value("canUntick").toBool());
    monitor.setVolumeMonitored(QStringLiteral("/"), false);
    // The refused untick must not write {"/"} either: the list stays empty, and the drive counts
    // as monitored through that emptiness.
    EXPECT_TRUE(world.settings.gaugelingVolumes().isEmpty());
    EXPECT_TRUE(monitor.volumeIsMonitored(QStringLiteral("/")));
}

TEST_F(MonitorTabModelFixture, VolumeRowsCarryNameAndDecimalSizeLine)
{
    // Units are decimal: 1,500,000,000,000 bytes read as 1.5 TB, where powers of 1024 would give
    // about 1.36. The name holds markup and a line break, and the row must pass it on unchanged.
    // The second drive covers the low end, where 0 and 1 byte both read as 0 GB.
    world.volumes.volumes = {{"/big", "Big <b>Disk</b>\nTwo", 1'500'000'000'000, 4'000'000'000'000},
                             {"/small", "Disk 10", 0, 1}};
    world.showAndWait();
    const QVariantList rows = monitor.availableVolumes();
    // An assertion that ends the test, because the lines below index both rows.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("name").toString(), QStringLiteral("Big <b>Disk</b>\nTwo"));
    EXPECT_EQ(rows[0].toMap().value("sizeLine").toString(), QStringLiteral("1.5 TB free of 4 TB"));
    EXPECT_EQ(rows[1].toMap().value("sizeLine").toString(), QStringLiteral("0 GB free of 0 GB"));
}

TEST(SettingsHours, FormatHourFollowsTheLocaleShortTime)
{
    struct Case {
        QLocale locale;
        int hour;
        QString text;
    };
    // German pads the hour to 07:00 while the C locale gives 7:00. The hours 24 and -1 are no
    // valid time of day, so the expected text is the plain number followed by ":00".
    const Case cases[] = {
        {QLocale::c(), 7, "7:00"},
        {QLocale::c(), 22, "22:00"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 22, "10:00 PM"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 0, "12:00 AM"},
        {QLocale(QLocale::German, QLocale::Germany), 7, "07:00"},
        {QLocale(QLocale::German, QLocale::Germany), 22, "22:00"},
        {QLocale(QLocale::German, QLocale::Germany), 24, "24:00"},
        {QLocale(QLocale::German, QLocale::Germany), -1, "-1:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MonitorTabModel::formatHour(c.hour, c.locale), c.text) << c.locale.name().toStdString() << ' '
                                                                         << c.hour;
}

TEST(SettingsThreshold, SliderValuesRoundHalfAwayFromZero)
{
    struct Case {
        double value;
        std::optional<qint64> rounded;
    };
    // The halves pin the rule: rounding to even would turn 70.5 into 70, and adding 0.5 and
    // flooring would turn -0.5 into 0 instead of -1. The -1 also shows that this function doesn't
    // clamp to a range. NaN and infinity have no integer value and give nullopt.
    const Case cases[] = {{70.0, 70}, {70.49, 70}, {70.5, 71}, {98.5, 99}, {99.0, 99}, {-0.5, -1},
                          {std::nan(""), std::nullopt}, {INFINITY, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(MonitorTabModel::roundedThreshold(c.value), c.rounded) << c.value;
}

TEST_F(MonitorTabModelFixture, TheSliderStoresTheRoundedThresholdAndTheTextFollows)
{
    QSignalSpy changed(&monitor, &MonitorTabModel::thresholdChanged);
    monitor.setThresholdFromSlider(84.5);
    EXPECT_EQ(world.settings.gaugelingThreshold(), 85);
    EXPECT_EQ(monitor.thresholdText(), QStringLiteral("85% full"));
    EXPECT_EQ(changed.size(), 1);
    // NaN rounds to nullopt, so the setter has nothing to store and the 85 from before stays.
    monitor.setThresholdFromSlider(std::nan(""));
    EXPECT_EQ(world.settings.gaugelingThreshold(), 85);
}

TEST_F(MonitorTabModelFixture, MasterSwitchRecordsItsEventsAndAsksForPermissionOnlyWhileUndetermined)
{
    monitor.setGaugelingEnabled(true);
    EXPECT_TRUE(world.settings.gaugelingEnabled());
    ASSERT_EQ(world.events.size(), 1);
    EXPECT_EQ(world.events[0].first, "gaugeling_enabled");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(world.events[0].second, (QVariantMap{{"source", "settings"}, {"launch_at_login", false}}));
    EXPECT_EQ(world.calls.count("requestNotifications"), 1);
    // The request has been answered with a denial by now, which is the state that the second
    // switch-on below starts from.
    EXPECT_TRUE(monitor.notificationsDenied());

    monitor.setGaugelingEnabled(false);
    EXPECT_EQ(world.events.last().first, "gaugeling_disabled");
    EXPECT_EQ(world.events.last().second, (QVariantMap{{"source", "settings"}, {"reason", "user"}}));

    // Denied or authorized: asks nothing.
    monitor.setGaugelingEnabled(true);
    world.notifications.setStatus(Status::authorized);
    monitor.setGaugelingEnabled(true);
    // The count runs over the whole test: still 1 means that neither the switch-on while denied
    // nor the one while authorized asked again.
    EXPECT_EQ(world.calls.count("requestNotifications"), 1);
    EXPECT_FALSE(monitor.notificationsDenied());

    world.launchAtLogin.setEnabled(true, QStringLiteral("test"));
    // The switch is already on here, yet the last event must carry the new login state, so a
    // repeated true isn't dropped.
    monitor.setGaugelingEnabled(true);
    EXPECT_EQ(world.events.last().second.value("launch_at_login"), QVariant(true));
}

TEST_F(MonitorTabModelFixture, TheNoTrayNoteShowsOnlyWhileWatchingWithoutATrayHost)
{
    world.trayHost = false;
    // No tray host alone isn't enough, since watching is still off; the next steps turn on
    // watching and then the tray host, and only the middle state shows the note.
    EXPECT_FALSE(monitor.showsNoTrayNote());
    monitor.setGaugelingEnabled(true);
    EXPECT_TRUE(monitor.showsNoTrayNote());
    world.trayHost = true;
    EXPECT_FALSE(monitor.showsNoTrayNote());
}
