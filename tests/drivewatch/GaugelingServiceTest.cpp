/*
 * Tests the drive watch's whole check: the gates that may skip it, the probe, the threshold, the
 * once-a-day cooldown, the schedule and the stop at quit. Each test arranges fakes and settings in
 * a WatchRig, runs tick() directly or through the schedule, and reads the result from the probe
 * count, the delivered alerts, the tracked events and the stored alert dates. A manual check
 * passes the gates but still obeys the on/off setting. Wall time and timer time are separate
 * fakes, so schedule tests must advance both. The quit test adds the menu model and the tray on
 * top of a fresh rig for each row.
 */
#include "Vostrand/drivewatch/GaugelingMenuModel.h"
#include "Vostrand/drivewatch/GaugelingService.h"
#include "Vostrand/drivewatch/TrayController.h"

#include "DriveWatchFakes.h"

#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/TaskWait.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTimeZone>

#include <cmath>
#include <functional>

#include <memory>
#include <optional>

using namespace drivewatchtest;
using vostrand::AppSettings;
using vostrand::GaugelingMenuModel;
using vostrand::GaugelingSchedule;
using vostrand::GaugelingService;
using vostrand::GaugelingVolumeAlert;
using vostrand::ProbedVolume;
using vostrand::ThermalState;
using vostrand::TrayController;
using namespace std::chrono_literals;

namespace {

constexpr qint64 GB = 1000000000;

// One drive watch with fakes around it. The clock starts at 2026-01-01 00:00 UTC; the local hour is the UTC hour.
class WatchRig {
public:
    // The watch is enabled but not started, so no check runs until a test asks for one. Of the two
    // volumes, only "/" is full enough to alert, at 93%; Data is at 50%. A default check therefore
    // raises one alert.
    WatchRig()
    {
        tree.dir("config");
        settings = std::make_unique<AppSettings>(QString::fromStdString(tree.path("config/settings.json")), clock);
        settings->setGaugelingEnabled(true);
        settings->setGaugelingPluggedOnly(true);
        volumes.volumes = {{"/", "System Disk", 7 * GB, 100 * GB}, {"/mnt/data", "Data", 50 * GB, 100 * GB}};
        service = std::make_unique<GaugelingService>(GaugelingService::Services{
            *settings, notifier, volumes, system, clock, timers.factory(),
            [this](const QString& name, const QVariantMap& properties) { events.push_back({name, properties}); },
            [](platform::Clock::TimePoint at) {
                // Whole hours since the epoch modulo 24 give the UTC hour, which keeps quiet-hours
                // tests independent of the machine's time zone.
                return int(std::chrono::duration_cast<std::chrono::hours>(at.time_since_epoch()).count() % 24);
            }});
    }

    // Returns once the check has finished, so its results can be read on the next line.
    void check(bool manual = false)
    {
        testsupport::waitFor(service->tick(manual ? QStringLiteral("manual") : QStringLiteral("timer"), manual));
    }
    std::vector<QString> eventNames() const
    {
        std::vector<QString> names;
        for (const auto& event : events)
            names.push_back(event.name);
        return names;
    }
    // Sets an hour of the starting day, whatever the clock says now, so it can also move time
    // backwards.
    void setHour(int hour) { clock.set(platform::Clock::TimePoint(std::chrono::seconds(1767225600) + std::chrono::hours(hour))); }

public:

    // The service comes last so that it is destroyed first, while the settings and the fakes it
    // was given still exist.
    testsupport::TempTree tree;
    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;
    FakeSystemState system;
    FakeVolumes volumes;
    FakeNotifier notifier;
    std::vector<TrackedEvent> events;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<GaugelingService> service;
};

// The rig is kept apart from the test fixture so that a test can also build rigs of its own, one
// per table row.
class DriveWatch : public ::testing::Test, public WatchRig {};

} // namespace

TEST_F(DriveWatch, GatesSkipInOrderWithTheirReasonCodes)
{
    struct Case {
        const char* name;
        std::function<void(DriveWatch&)> arrange;
        const char* reason; // nullptr: the check probes
    };
    // Where two gates would close, the reason shows which is asked first: heat comes before
    // battery. Idle time must be at least 300 s, and a negative or NaN value counts as a busy
    // user, while an unknown one lets the check pass. Quiet hours stand last because the row moves
    // the clock and the loop does not set it back.
    const Case cases[] = {
        {"serious heat", [](DriveWatch& w) { w.system.thermal = ThermalState::serious; }, "thermal_pressure"},
        {"critical heat before battery",
         [](DriveWatch& w) { w.system.thermal = ThermalState::critical; w.system.plugged = false; }, "thermal_pressure"},
        {"fair heat passes", [](DriveWatch& w) { w.system.thermal = ThermalState::fair; }, nullptr},
        {"battery", [](DriveWatch& w) { w.system.plugged = false; }, "on_battery"},
        {"battery allowed", [](DriveWatch& w) { w.system.plugged = false; w.settings->setGaugelingPluggedOnly(false); }, nullptr},
        {"low power", [](DriveWatch& w) { w.system.lowPower = true; }, "low_power"},
        {"busy user", [](DriveWatch& w) { w.system.idleSeconds = 299.9; }, "not_idle"},
        {"idle exactly 300 s", [](DriveWatch& w) { w.system.idleSeconds = 300; }, nullptr},
        {"negative idle", [](DriveWatch& w) { w.system.idleSeconds = -1; }, "not_idle"},
        {"idle not a number", [](DriveWatch& w) { w.system.idleSeconds = std::nan(""); }, "not_idle"},
        {"idle unknown passes", [](DriveWatch& w) { w.system.idleSeconds.reset(); }, nullptr},
        {"quiet hours",
         [](DriveWatch& w) { w.settings->setGaugelingQuietHoursEnabled(true); w.setHour(23); }, "quiet_hours"},
    };
    for (const Case& c : cases) {
        // Undo what the case before changed.
        system = FakeSystemState{};
        settings->setGaugelingPluggedOnly(true);
        settings->setGaugelingQuietHoursEnabled(false);
        events.clear();
        volumes.probes = 0;
        c.arrange(*this);
        check();
        if (c.reason) {
            EXPECT_EQ(service->lastSkipReason(), QString::fromLatin1(c.reason)) << c.name;
            EXPECT_EQ(volumes.probes, 0) << c.name;
            // A skipped check reports one event and nothing else. It is asserted because the next
            // lines index into the list.
            ASSERT_EQ(events.size(), 1u) << c.name;
            EXPECT_EQ(events[0].name, QStringLiteral("gaugeling_tick_skipped"));
            EXPECT_EQ(events[0].properties.value(QStringLiteral("reason")).toString(), QString::fromLatin1(c.reason));
            EXPECT_EQ(events[0].properties.value(QStringLiteral("tick_reason")).toString(), QStringLiteral("timer"));
        } else {
            EXPECT_TRUE(service->lastSkipReason().isEmpty()) << c.name;
            EXPECT_EQ(volumes.probes, 1) << c.name;
        }
    }
}

TEST_F(DriveWatch, ASkipKeepsTheLastCheckAndTheNextCheckClearsTheReason)
{
    check();
    const QDateTime first = service->lastTickAt();
    ASSERT_TRUE(first.isValid());
    clock.advance(1h);
    system.lowPower = true;
    check();
    // A skip is not a check: the time and the alerts of the last real one stay, so whoever
    // displays them still has a result to show.
    EXPECT_EQ(service->lastTickAt(), first);
    EXPECT_EQ(service->lastSkipReason(), QStringLiteral("low_power"));
    EXPECT_EQ(service->lastAlerts().size(), 1u);
    system.lowPower = false;
    check();
    EXPECT_TRUE(service->lastSkipReason().isEmpty());
    // The clock moved an hour on before the skip, so a newer time can come only from this check.
    EXPECT_GT(service->lastTickAt(), first);
}

TEST_F(DriveWatch, ManualChecksBypassTheGatesButNotTheSwitch)
{
    system.plugged = false;
    settings->setGaugelingQuietHoursEnabled(true);
    setHour(23);
    // The machine is on battery and it is 23:00 within quiet hours; either would stop a check by
    // the timer.
    check(true);
    EXPECT_EQ(volumes.probes, 1);
    EXPECT_EQ(notifier.delivered.size(), 1u);

    settings->setGaugelingEnabled(false);
    events.clear();
    check(true);
    check(false);
    EXPECT_EQ(volumes.probes, 1);
    // With the watch off, a check ends silently. Not even a skip event is recorded, unlike at a
    // closed gate.
    EXPECT_TRUE(events.empty());
}

TEST_F(DriveWatch, ThresholdIsClampedAndPercentagesRoundHalfAway)
{
    EXPECT_EQ(GaugelingService::percentFull(105, 1000), 90);  // 89.5 %
    EXPECT_EQ(GaugelingService::percentFull(1051, 10000), 89); // 89.49 %
    EXPECT_EQ(GaugelingService::percentFull(0, 10), 100);

    // The stored threshold is clamped to 70 through 99: 50 acts as 70, so 69% stays quiet, and 100
    // acts as 99, so a drive at 99% still alerts. Reaching the threshold is enough, as 90 at 90%
    // shows.
    const struct {
        qint64 stored;
        qint64 percent;
        bool alerts;
    } cases[] = {{50, 70, true}, {50, 69, false}, {100, 99, true}, {100, 98, false}, {90, 90, true}, {90, 89, false}};
    for (const auto& c : cases) {
        settings->setGaugelingThreshold(c.stored);
        settings->setGaugelingLastAlertedAt({});
        // Free space is derived from the wanted percentage: 70% full leaves 30 GB free of 100 GB.
        volumes.volumes = {{"/", "System Disk", (100 - c.percent) * GB, 100 * GB}};
        check(true);
        EXPECT_EQ(service->lastAlerts().size(), c.alerts ? 1u : 0u) << c.stored << " " << c.percent;
    }
}

TEST_F(DriveWatch, AnEmptyWatchListWatchesEveryVolumeAndAListOnlyItsPaths)
{
    volumes.volumes = {{"/", "System Disk", 5 * GB, 100 * GB}, {"/mnt/data", "Data", 5 * GB, 100 * GB}};
    check(true);
    EXPECT_EQ(service->lastAlerts().size(), 2u);
    // Entries are matched by mount path, not by volume name.
    settings->setGaugelingVolumes({QStringLiteral("/mnt/data")});
    check(true);
    // Both volumes were alerted a moment ago and are on cooldown, yet Data is still listed:
    // lastAlerts() tells which drives are too full, not which were notified.
    ASSERT_EQ(service->lastAlerts().size(), 1u);
    EXPECT_EQ(service->lastAlerts()[0],
              (GaugelingVolumeAlert{QStringLiteral("/mnt/data"), QStringLiteral("Data"), 95, 5 * GB, 100 * GB}));
}

TEST_F(DriveWatch, AlertsReachTheNotifierOnceADayPerVolume)
{
    // One byte under 7 GB separates the two roundings: the percentage still rounds to 93, while
    // the event's free_gb drops the fraction and reports 6.
    volumes.volumes = {{"/home/ann/disk", "Data", 7 * GB - 1, 100 * GB}};
    check(true);
    ASSERT_EQ(notifier.delivered.size(), 1u);
    EXPECT_EQ(notifier.delivered[0], (DeliveredAlert{QStringLiteral("Data"), QStringLiteral("/home/ann/disk"), 93, 7 * GB - 1}));
    ASSERT_EQ(eventNames(), std::vector<QString>{QStringLiteral("gaugeling_alert_raised")});
    const QVariantMap raised = events[0].properties;
    // The notifier gets the real path, but the tracked event must not carry it, since a mount path
    // can hold a user name.
    EXPECT_EQ(raised.value(QStringLiteral("volume")).toString(), QStringLiteral("<redacted-path>"));
    EXPECT_EQ(raised.value(QStringLiteral("percent_full")).toLongLong(), 93);
    EXPECT_EQ(raised.value(QStringLiteral("free_gb")).toLongLong(), 6);
    EXPECT_EQ(raised.value(QStringLiteral("total_gb")).toLongLong(), 100);

    // One second short of a day is still quiet; the next second completes the 86400 s and the
    // alert goes out again.
    clock.advance(86399s);
    check(true);
    EXPECT_EQ(notifier.delivered.size(), 1u);
    clock.advance(1s);
    check(true);
    EXPECT_EQ(notifier.delivered.size(), 2u);

    // A clock set back keeps the alert quiet until a day after the stored date.
    clock.advance(-3600s);
    check(true);
    // The stored date is now an hour ahead of the clock, which counts as recent and not as
    // expired.
    EXPECT_EQ(notifier.delivered.size(), 2u);
}

// A date up to a day ahead passes for a clock that was set back and keeps the cooldown. One second
// more and it is ignored; otherwise a date 400 days ahead would silence the drive for over a year.
TEST_F(DriveWatch, AStoredDateFarInTheFutureIsStale)
{
    // The rig's clock starts at this moment and stands still during the test, so the offsets are
    // exact.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, QTimeZone::utc());
    const struct {
        qint64 aheadSeconds;
        bool alerts;
    } cases[] = {{86400, false}, {86401, true}, {400 * 86400, true}};
    for (const auto& c : cases) {
        settings->setGaugelingLastAlertedAt({{QStringLiteral("/"), now.addSecs(c.aheadSeconds)}});
        notifier.delivered.clear();
        check(true);
        EXPECT_EQ(notifier.delivered.empty(), !c.alerts) << c.aheadSeconds;
    }
}

TEST_F(DriveWatch, AnAlertNobodySawDoesNotStartTheCooldown)
{
    notifier.accepts = false;
    // Two days old, so the cooldown is over and the alert is attempted.
    const QDateTime earlier = QDateTime::fromSecsSinceEpoch(1767225600 - 2 * 86400, QTimeZone::utc());
    settings->setGaugelingLastAlertedAt({{QStringLiteral("/"), earlier}});
    check(true);
    // The fake records an alert before it answers, so a refused one is counted here too.
    ASSERT_EQ(notifier.delivered.size(), 1u);
    EXPECT_EQ(settings->gaugelingLastAlertedAt().value(QStringLiteral("/")), earlier); // restored
    settings->setGaugelingLastAlertedAt({});
    check(true);
    EXPECT_FALSE(settings->gaugelingLastAlertedAt().contains(QStringLiteral("/"))); // removed
    notifier.accepts = true;
    check(true);
    // Two refused attempts and one accepted, all at the same clock time: a refusal leaves the next
    // check free to try again.
    EXPECT_EQ(notifier.delivered.size(), 3u);
    EXPECT_TRUE(settings->gaugelingLastAlertedAt().contains(QStringLiteral("/")));
}

TEST(GaugelingQuietHours, WindowsIncludeTheStartHourAndNotTheEnd)
{
    // A window whose start is later than its end runs over midnight, so 22 to 7 covers 22:00
    // through 6:59. Equal hours make an empty window, not a full day. A start out of range is
    // clamped: 25 acts as 23 and not as 1, which is why 23 is quiet and 22 is not.
    const struct {
        qint64 start, end;
        int hour;
        bool quiet;
    } cases[] = {{22, 7, 22, true},  {22, 7, 6, true},  {22, 7, 7, false}, {22, 7, 21, false},
                 {9, 17, 9, true},   {9, 17, 17, false}, {5, 5, 5, false},  {25, 3, 23, true},
                 {25, 3, 22, false}, {-4, 3, 0, true}};
    for (const auto& c : cases)
        EXPECT_EQ(GaugelingService::isInQuietHours(true, c.start, c.end, c.hour), c.quiet)
            << c.start << "-" << c.end << " at " << c.hour;
    EXPECT_FALSE(GaugelingService::isInQuietHours(false, 22, 7, 23));
}

TEST_F(DriveWatch, TheScheduleFiresOneIntervalAfterArmingAndOnceAfterALongSleep)
{
    settings->setGaugelingSchedule(GaugelingSchedule::Every4h);
    service->start();
    EXPECT_TRUE(service->isRunning());
    // The wall clock and the timers' own clock are moved separately, as on a machine that sleeps.
    // The wall clock goes first so that a timer that fires reads the new time.
    clock.advance(4h - 1s);
    timers.advance(4h - 1s);
    EXPECT_EQ(volumes.probes, 0);
    clock.advance(1s);
    // Sixty seconds of timer time are enough to notice that the wall clock has passed the due
    // time, however far it jumped.
    timers.advance(60s);
    EXPECT_EQ(volumes.probes, 1);

    // Asleep for three days: the timer's own clock stood still, the wall clock did not. One check on waking.
    clock.advance(72h);
    timers.advance(60s);
    // Seventy-two hours span eighteen four-hour intervals, but they are not made up one by one.
    EXPECT_EQ(volumes.probes, 2);
    timers.advance(60s);
    EXPECT_EQ(volumes.probes, 2);
    // The next check is due four hours after the one on waking, not on the old grid of times.
    clock.advance(4h);
    timers.advance(60s);
    EXPECT_EQ(volumes.probes, 3);
}

TEST_F(DriveWatch, StartTwiceKeepsOneTimerAndAScheduleChangeRearmsOnlyWhileRunning)
{
    service->start();
    service->start();
    // A second timer would run each scheduled check twice.
    EXPECT_EQ(timers.pending(), 1);
    service->stop();
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(timers.pending(), 0);

    settings->setGaugelingSchedule(GaugelingSchedule::Weekly);
    // A schedule change must not start a watch that is stopped; the new schedule is picked up by
    // the next start().
    service->rescheduleIfNeeded();
    EXPECT_EQ(timers.pending(), 0);

    // Started on the weekly schedule and changed to four hours at hour 2, so the check is due at
    // hour 6. No probe at hour 5 shows that the interval counts from the change and not from the
    // start; the probe at hour 6 shows that the weekly timer is gone.
    service->start();
    settings->setGaugelingSchedule(GaugelingSchedule::Every4h);
    clock.advance(2h);
    service->rescheduleIfNeeded(); // re-armed: the first check is four hours from now
    clock.advance(3h);
    timers.advance(5h);
    EXPECT_EQ(volumes.probes, 0);
    clock.advance(1h);
    timers.advance(60s);
    EXPECT_EQ(volumes.probes, 1);
}

// The quit's first step: from there no check runs, whoever asks (the schedule, a schedule change, the tray's items,
// which arrive over D-Bus while the quit waits), and a check under way ends at its next step. Each row starts a
// running watch on the four-hourly schedule, quits, and lets three days pass.
TEST_F(DriveWatch, AfterTheQuitsFirstStepNoCheckRunsWhoeverAsks)
{
    // Adds the menu and the tray that the running program would have, so a row can act as the user
    // does. The base is built first, so the settings and the service exist when the menu takes
    // them.
    struct Rig : WatchRig {
        Rig()
            : menu(*settings, *service, clock, [](const QString&, const QVariantMap&) {})
            , tray(menu)
        {
        }
        // Finds the item by its visible text. A title that is not there fails the test, since a
        // row that pressed nothing would otherwise pass for the wrong reason.
        void chooseInTray(const QString& title)
        {
            for (QAction* action : tray.menu()->actions()) {
                if (action->text() == title) {
                    action->trigger();
                    return;
                }
            }
            ADD_FAILURE() << "no tray item " << title.toStdString();
        }
        GaugelingMenuModel menu;
        TrayController tray;
        AnswerHold hold;
        // Keeps the check that a row left waiting, so the loop can let it finish before the rig is
        // destroyed.
        std::optional<QCoro::Task<>> underWay;
    };
    const QString full = QStringLiteral("/");
    struct Case {
        const char* name;
        std::function<void(Rig&)> beforeQuit;
        std::function<void(Rig&)> afterQuit;
        int probes;
        QStringList handedOver; // paths, in order
        QStringList dated;      // paths with a last-alert date
    };
    // The rig starts with the watch enabled, so the switch row first turns it off; choosing the
    // item after the quit then really asks to turn it on.
    const Case cases[] = {
        {"the schedule", [](Rig&) {}, [](Rig&) {}, 0, {}, {}},
        {"the schedule started again and changed", [](Rig&) {},
         [](Rig& r) {
             r.service->start();
             r.settings->setGaugelingSchedule(GaugelingSchedule::Daily);
             r.service->rescheduleIfNeeded();
         },
         0, {}, {}},
        {"the tray's Check drives now", [](Rig&) {}, [](Rig& r) { r.chooseInTray(QStringLiteral("Check drives now")); },
         0, {}, {}},
        {"the tray's switch turned on",
         [](Rig& r) { r.menu.trigger(GaugelingMenuModel::Action::toggleWatch); },
         [](Rig& r) { r.chooseInTray(QStringLiteral("Gaugeling is watching")); }, 0, {}, {}},
        {"the schedule's check asked for directly", [](Rig&) {},
         [](Rig& r) { testsupport::waitFor(r.service->tick(QStringLiteral("timer"), false)); }, 0, {}, {}},
        {"a check under way, asking for the machine's heat",
         [](Rig& r) {
             // Heat is the first thing a check asks for, so the quit arrives before any volume is
             // touched and the probe count stays 0.
             r.system.held = &r.hold;
             r.underWay = r.service->tick(QStringLiteral("timer"), false);
         },
         [](Rig&) {}, 0, {}, {}},
        {"a check under way, probing the volumes",
         [](Rig& r) {
             // The fake counts the probe before it waits, so one probe is expected, but its answer
             // comes after the quit and must lead to no alert.
             r.volumes.held = &r.hold;
             r.underWay = r.service->tick(QStringLiteral("manual"), true);
         },
         [](Rig&) {}, 1, {}, {}},
        // The alert handed over is finished: shown, so dated. The next one is not handed over.
        {"a check under way, between two alerts",
         [](Rig& r) {
             // Data goes from 50% to 96% full, so the check has two alerts to hand over, "/"
             // first. The hold catches it after the first has been recorded.
             r.volumes.volumes[1].freeBytes = 4 * GB;
             r.notifier.held = &r.hold;
             r.underWay = r.service->tick(QStringLiteral("manual"), true);
         },
         [](Rig&) {}, 1, {full}, {full}},
    };
    for (const Case& c : cases) {
        // Stopping for quit is final for a service, so each row needs a new one.
        Rig rig;
        rig.settings->setGaugelingSchedule(GaugelingSchedule::Every4h);
        rig.service->start();
        // Must come before the row starts its check: pass() does not wait unless the hold is
        // already on. Rows that attach the hold to no fake are not affected.
        rig.hold.hold();
        c.beforeQuit(rig);
        rig.service->stopForQuit();
        EXPECT_EQ(rig.timers.pending(), 0) << c.name;
        c.afterQuit(rig);
        // Released only after the quit, so the waiting check resumes with the stop already in
        // force. The wait below runs the event loop that the release needs.
        rig.hold.release();
        if (rig.underWay)
            testsupport::waitFor(std::move(*rig.underWay));
        // Checked again because the row's own action, such as start() or the tray switch, must not
        // have armed a new timer.
        EXPECT_EQ(rig.timers.pending(), 0) << c.name;
        // Three days would hold many four-hourly checks, so a schedule that survived would show in
        // the probe count.
        rig.clock.advance(72h);
        rig.timers.advance(72h);

        EXPECT_EQ(rig.volumes.probes, c.probes) << c.name;
        QStringList handedOver;
        for (const DeliveredAlert& alert : rig.notifier.delivered)
            handedOver << alert.path;
        // Joined into one string so that a failure prints the paths.
        EXPECT_EQ(handedOver.join(u' ').toStdString(), c.handedOver.join(u' ').toStdString()) << c.name;
        EXPECT_EQ(rig.settings->gaugelingLastAlertedAt().keys().join(u' ').toStdString(), c.dated.join(u' ').toStdString())
            << c.name;
    }
}
