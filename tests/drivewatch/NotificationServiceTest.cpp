/*
 * Drives desktop notifications from a drive alert to the D-Bus Notify call and back from the
 * server's signals to a tap or a recorded event. The fixture runs a mock notification daemon that
 * logs its calls, so outgoing text is checked in the log, while incoming clicks and closes are
 * emitted as signals by the test. Notification ids tie the two directions together: the mock hands
 * out 1, 2 and so on, and the service maps an id back to its volume. A separate case without a
 * daemon follows a refused alert through to the watch service's cooldown.
 */
#include "Vostrand/drivewatch/NotificationService.h"

#include "DbusMock.h"
#include "DriveWatchFakes.h"

#include "Vostrand/drivewatch/GaugelingService.h"

#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/TaskWait.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace drivewatchtest;
using vostrand::DesktopNotifier;
using vostrand::NotificationService;

namespace {

// Serves both as the bus name and as the interface name when signals are emitted, as the
// notification standard uses one string for both.
const QString busName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

// A notification service talking to python3-dbusmock's notification daemon on a private bus.
class Notifications : public ::testing::Test {
protected:
    // The order matters: the bus must be up before the mock can join it, and the service is built
    // on the notifier, which needs the bus connection. A failed ASSERT here keeps the test body
    // from running.
    void SetUp() override
    {
        ASSERT_TRUE(bus.isUp()) << "no dbus-daemon";
        ASSERT_TRUE(bus.startMock(QStringLiteral("notification_daemon"), busName, log())) << "no python3-dbusmock";
        notifier = std::make_unique<DesktopNotifier>(bus.connection());
        service = std::make_unique<NotificationService>(
            *notifier, [this](const QString& name, const QVariantMap& properties) { events.push_back({name, properties}); });
    }

    QString log() const { return QString::fromStdString(tree.path("notify.log")); }
    // Blocks until the delivery task ends, so the notification id is settled before a test emits
    // signals about it. The result tells whether the alert was delivered.
    bool deliver(const QString& name, const QString& path, qint64 percent, qint64 freeBytes)
    {
        return testsupport::waitFor(service->deliverDriveAlert(name, path, percent, freeBytes));
    }
    bool emitSignal(const QString& name, const QString& signature, const QVariantList& arguments)
    {
        return bus.emitSignal(busName, objectPath, busName, name, signature, arguments);
    }

    // Members are destroyed in reverse order, so the service goes before the notifier it refers
    // to, and the notifier before the bus it talks over.
    testsupport::TempTree tree;
    PrivateBus bus;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<NotificationService> service;
    std::vector<TrackedEvent> events;
};

} // namespace

TEST_F(Notifications, PostsOneReplaceableNotificationPerVolume)
{
    // Free space is shown in decimal gigabytes cut off, not rounded: 41999999999 bytes gives "41
    // GB".
    ASSERT_TRUE(deliver(QStringLiteral("Data"), QStringLiteral("/mnt/data"), 93, 41999999999));
    EXPECT_EQ(service->authorizationStatus(), NotificationService::AuthorizationStatus::authorized);
    ASSERT_TRUE(deliver(QStringLiteral("Data"), QStringLiteral("/mnt/data"), 94, 35000000000));
    ASSERT_TRUE(deliver(QStringLiteral("Backup & more"), QStringLiteral("/mnt/backup"), 99, 0));

    const QStringList calls = loggedCalls(log(), QStringLiteral("Notify"));
    // Stops here on a wrong count, since the checks below index three entries.
    ASSERT_EQ(calls.size(), 3) << calls.join(QLatin1Char('\n')).toStdString();
    // app name, replaces_id, icon, summary, body, ...
    EXPECT_TRUE(calls[0].contains(QStringLiteral("\"Vostrand\" 0 \"vostrand\" \"Data is 93% full\" "
                                                 "\"41 GB left. Tap to open Vostrand.\"")))
        << calls[0].toStdString();
    // The "default" action is what a server invokes when the notification body is clicked; the tap
    // tests send this same key back.
    EXPECT_TRUE(calls[0].contains(QStringLiteral("\"default\"")));
    // The second alert for /mnt/data passes the id 1 that the first one received, so it replaces
    // that notification. The alert for /mnt/backup below passes 0 and gets a notification of its
    // own.
    EXPECT_TRUE(calls[1].contains(QStringLiteral("\"Vostrand\" 1 \"vostrand\" \"Data is 94% full\"")))
        << calls[1].toStdString();
    EXPECT_TRUE(calls[2].contains(QStringLiteral("\"Vostrand\" 0 \"vostrand\" \"Backup & more is 99% full\" "
                                                 "\"0 GB left. Tap to open Vostrand.\"")))
        << calls[2].toStdString();
}

TEST_F(Notifications, AClickOpensOnceAndAUserCloseDismisses)
{
    QSignalSpy tapped(service.get(), &NotificationService::tapped);
    ASSERT_TRUE(deliver(QStringLiteral("Data"), QStringLiteral("/home/ann/data"), 93, 1));   // id 1
    ASSERT_TRUE(deliver(QStringLiteral("USB"), QStringLiteral("/media/ann/USB"), 95, 1));   // id 2

    ASSERT_TRUE(emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {quint32(1), QStringLiteral("default")}));
    // Signals arrive through the event loop, so the test has to process events until the tap shows
    // up.
    ASSERT_TRUE(PrivateBus::processUntil([&] { return tapped.size() == 1; }));
    EXPECT_EQ(tapped[0][0].toString(), QStringLiteral("/home/ann/data"));
    EXPECT_EQ(tapped[0][1].toString(), QStringLiteral("Data"));

    // The close that follows a click, another program's notification, other close reasons: all ignored.
    ASSERT_TRUE(emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {quint32(1), quint32(2)}));
    // Id 77 was never handed out to this service. Next, id 2 closes with reason 1, expired, which
    // must neither be reported nor forget the id, because the close with reason 2, dismissed by
    // the user, still has to be recognised.
    ASSERT_TRUE(emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {quint32(77), QStringLiteral("default")}));
    ASSERT_TRUE(emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {quint32(2), quint32(1)}));
    ASSERT_TRUE(emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {quint32(2), quint32(2)}));
    ASSERT_TRUE(PrivateBus::processUntil([&] { return events.size() == 2; }));
    // processUntil() returns as soon as the second event is there. Settling afterwards gives a
    // wrongly handled signal time to arrive and break the counts below.
    PrivateBus::settle();

    EXPECT_EQ(tapped.size(), 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, QStringLiteral("gaugeling_alert_tapped"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("action")).toString(), QStringLiteral("open"));
    // The tapped signal carries the real path for use inside the program, but the tracked event
    // must not reveal it.
    EXPECT_EQ(events[0].properties.value(QStringLiteral("volume")).toString(), QStringLiteral("<redacted-path>"));
    EXPECT_EQ(events[1].properties.value(QStringLiteral("action")).toString(), QStringLiteral("dismiss"));
}

// Any program on the session bus may send a signal with the server's path and interface; only the owner of
// "org.freedesktop.Notifications" is heard.
TEST_F(Notifications, SignalsFromAnotherBusNameAreIgnored)
{
    const QString impostor = QStringLiteral("org.example.Impostor");
    // The impostor copies the object path and the interface name, leaving the sender's bus name as
    // the one difference.
    ASSERT_TRUE(bus.startObject(impostor, objectPath, busName));
    QSignalSpy tapped(service.get(), &NotificationService::tapped);
    ASSERT_TRUE(deliver(QStringLiteral("Data"), QStringLiteral("/home/ann/data"), 93, 1)); // id 1

    const auto fromImpostor = [&](const QString& name, const QString& signature, const QVariantList& arguments) {
        return bus.emitSignal(impostor, objectPath, busName, name, signature, arguments);
    };
    ASSERT_TRUE(fromImpostor(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {quint32(1), QStringLiteral("default")}));
    ASSERT_TRUE(fromImpostor(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {quint32(1), quint32(2)}));
    // Nothing is expected to happen, so there is no condition to wait for; the queued signals just
    // need time to be processed before the checks.
    PrivateBus::settle();
    EXPECT_EQ(tapped.size(), 0);
    EXPECT_TRUE(events.empty());

    // The same click from the real server still works. That proves the service was listening all
    // along and that the false close had not made it forget id 1.
    ASSERT_TRUE(emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {quint32(1), QStringLiteral("default")}));
    ASSERT_TRUE(PrivateBus::processUntil([&] { return tapped.size() == 1; }));
    EXPECT_EQ(tapped[0][0].toString(), QStringLiteral("/home/ann/data"));
}

TEST(NotificationsWithoutServer, AreDeniedPostNothingAndLeaveTheCooldownAsItWas)
{
    // No mock is started, so nobody owns the notifications name on this bus.
    PrivateBus bus;
    ASSERT_TRUE(bus.isUp());
    DesktopNotifier notifier(bus.connection());
    std::vector<TrackedEvent> events;
    const auto track = [&](const QString& name, const QVariantMap& properties) { events.push_back({name, properties}); };
    NotificationService service(notifier, track);
    EXPECT_FALSE(testsupport::waitFor(service.requestAuthorization()));
    EXPECT_EQ(service.authorizationStatus(), NotificationService::AuthorizationStatus::denied);
    // Checked before the watch service exists, because it will write to the same event list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("gaugeling_permission_denied"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("kind")).toString(), QStringLiteral("notifications"));

    testsupport::TempTree tree;
    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;
    vostrand::AppSettings settings(QString::fromStdString(tree.path("settings.json")), clock);
    settings.setGaugelingEnabled(true);
    FakeVolumes volumes;
    volumes.volumes = {{"/", "System Disk", 1, 100}};
    FakeSystemState system;
    vostrand::GaugelingService watch({settings, service, volumes, system, clock, timers.factory(), track});
    testsupport::waitFor(watch.tick(QStringLiteral("manual"), true));
    // An alert that could not be posted must leave no alert time behind, or the cooldown would
    // hold back the next alert although the user never saw this one.
    EXPECT_TRUE(settings.gaugelingLastAlertedAt().isEmpty());
}

TEST(NotificationTexts, NamesAreOneShortLine)
{
    // Line breaks and tabs each become a space, so a volume name cannot spread the summary over
    // several lines.
    EXPECT_EQ(NotificationService::oneLineName(QStringLiteral("My\nDisk\t2")), QStringLiteral("My Disk 2"));
    const QString longName(100, QLatin1Char('x'));
    // 100 characters are cut to 64 in total.
    EXPECT_EQ(NotificationService::oneLineName(longName).size(), 64);
    // Negative free space is clamped to zero instead of being shown.
    EXPECT_EQ(NotificationService::bodyOf(-5), QStringLiteral("0 GB left. Tap to open Vostrand."));
    // The identifier is built from the path alone, so two volumes with the same name stay apart.
    EXPECT_EQ(NotificationService::identifierOf(QStringLiteral("/mnt/data")), QStringLiteral("gaugeling./mnt/data"));
}
