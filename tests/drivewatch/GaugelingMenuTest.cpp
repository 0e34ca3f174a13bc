/*
 * Drives the Gaugeling menu model and the tray built on it against a real settings object and a
 * real service, with fakes for the clock, timers, volumes and machine state. Settings changes and
 * checks go in through the service or a menu action, and the tests read the resulting texts, rows
 * and tracked events. The status text follows the setting, while the accessibility label follows
 * whether the service is running, so the two can differ. The tray test goes through the actual
 * QMenu actions and also collects Qt's warnings.
 */
#include "Vostrand/drivewatch/GaugelingMenuModel.h"
#include "Vostrand/drivewatch/TrayController.h"

#include "DriveWatchFakes.h"

#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/TaskWait.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <optional>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

using namespace drivewatchtest;
using namespace std::chrono_literals;
using vostrand::GaugelingMenuModel;
using vostrand::GaugelingService;
using vostrand::TrayController;

namespace {

constexpr qint64 GB = 1000000000;

// The service takes the settings and the model takes both, so they are built in that order.
// Members are destroyed in reverse, which ends the model and the service before the fakes they
// were given.
class Menu : public ::testing::Test {
protected:
    Menu()
    {
        settings = std::make_unique<vostrand::AppSettings>(QString::fromStdString(tree.path("settings.json")), clock);
        service = std::make_unique<GaugelingService>(
            GaugelingService::Services{*settings, notifier, volumes, system, clock, timers.factory(), track()});
        model = std::make_unique<GaugelingMenuModel>(*settings, *service, clock, track());
    }
    // The callback captures the fixture, so it must not be called after the fixture is gone. The
    // service and the model both report into the same list.
    GaugelingService::Tracker track()
    {
        return [this](const QString& name, const QVariantMap& properties) { events.push_back({name, properties}); };
    }
    std::vector<QString> titles() const
    {
        std::vector<QString> out;
        // Dividers are turned into a fixed text, so one list comparison covers both the rows and
        // their grouping.
        for (const auto& row : model->rows())
            out.push_back(row.kind == GaugelingMenuModel::RowKind::divider ? QStringLiteral("---") : row.title);
        return out;
    }

    testsupport::TempTree tree;
    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;
    FakeSystemState system;
    FakeVolumes volumes;
    FakeNotifier notifier;
    std::vector<TrackedEvent> events;
    std::unique_ptr<vostrand::AppSettings> settings;
    std::unique_ptr<GaugelingService> service;
    std::unique_ptr<GaugelingMenuModel> model;
};

const QString divider = QStringLiteral("---");

// Counts Qt warnings while alive.
QStringList g_warnings;
// The Qt message handler is one per process. It is put back on destruction, so later tests get
// their messages again; while this one is installed, messages are not passed on.
class WarningCounter {
public:
    WarningCounter() { m_previous = qInstallMessageHandler(&WarningCounter::handle); }
    ~WarningCounter() { qInstallMessageHandler(m_previous); }

private:
    // Qt takes a plain function pointer, so the handler cannot reach an object and collects into
    // the global list.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            g_warnings.push_back(message);
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(Menu, RowsFollowTheSettingAndTheLastCheck)
{
    EXPECT_EQ(titles(), (std::vector<QString>{QStringLiteral("Gaugeling paused"), divider, QStringLiteral("Open Vostrand"),
                                              QStringLiteral("Check drives now"), divider,
                                              QStringLiteral("Gaugeling is watching"), divider,
                                              QStringLiteral("Settings\u2026"), QStringLiteral("Quit Vostrand")}));
    settings->setGaugelingEnabled(true);
    EXPECT_EQ(model->statusText(), QStringLiteral("All drives healthy"));
    EXPECT_EQ(model->lastCheckText(), QStringLiteral("Waiting for first check\u2026"));

    // Free space comes before the total: 7 GB free of 100 GB is 93% full. System Disk is fuller at
    // 99%, yet the status names Data, which stands first in the list.
    volumes.volumes = {{"/mnt/data", "Data", 7 * GB, 100 * GB}, {"/", "System Disk", 1 * GB, 100 * GB}};
    testsupport::waitFor(service->tick(QStringLiteral("manual"), true));
    clock.advance(5min);
    EXPECT_EQ(model->statusText(), QStringLiteral("Data is 93% full")); // the first alert only
    EXPECT_EQ(model->lastCheckText(), QStringLiteral("Last check: 5 min. ago"));

    // Switched off after a check: paused, yet the last check is still shown.
    settings->setGaugelingEnabled(false);
    EXPECT_EQ(model->statusText(), QStringLiteral("Gaugeling paused"));
    EXPECT_EQ(model->lastCheckText(), QStringLiteral("Last check: 5 min. ago"));
}

TEST_F(Menu, TheBadgeFollowsTheTimerWhileTheStatusFollowsTheSetting)
{
    settings->setGaugelingEnabled(true);
    // Turning on the setting directly does not start the service, so the label still says paused
    // until start() is called.
    EXPECT_EQ(model->accessibilityLabel(), QStringLiteral("Vostrand Gaugeling: paused"));
    EXPECT_NE(model->statusText(), QStringLiteral("Gaugeling paused"));
    service->start();
    EXPECT_EQ(model->accessibilityLabel(), QStringLiteral("Vostrand Gaugeling: watching"));
}

TEST_F(Menu, TheSwitchRecordsItsEventBeforeStartingOrStopping)
{
    // The watch is off by default, so the first trigger turns it on and the second turns it off.
    model->trigger(GaugelingMenuModel::Action::toggleWatch);
    EXPECT_TRUE(settings->gaugelingEnabled());
    EXPECT_TRUE(service->isRunning());
    model->trigger(GaugelingMenuModel::Action::toggleWatch);
    EXPECT_FALSE(service->isRunning());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, QStringLiteral("gaugeling_enabled"));
    EXPECT_EQ(events[0].properties, (QVariantMap{{QStringLiteral("source"), QStringLiteral("menubar")}}));
    EXPECT_EQ(events[1].name, QStringLiteral("gaugeling_disabled"));
    EXPECT_EQ(events[1].properties, (QVariantMap{{QStringLiteral("source"), QStringLiteral("menubar")},
                                                 {QStringLiteral("reason"), QStringLiteral("user")}}));
}

TEST_F(Menu, CheckNowBypassesTheGatesButNotTheSwitch)
{
    system.plugged = false;
    model->trigger(GaugelingMenuModel::Action::checkNow);
    EXPECT_EQ(volumes.probes, 0);
    settings->setGaugelingEnabled(true);
    model->trigger(GaugelingMenuModel::Action::checkNow);
    // Nothing has to be waited for: the fakes answer without suspending, so the check has reached
    // the volumes by the time trigger() returns.
    EXPECT_EQ(volumes.probes, 1);
}

TEST(GaugelingMenuText, RelativeTimesInShortUnits)
{
    EXPECT_EQ(GaugelingMenuModel::relativeText(12s), QStringLiteral("12 sec. ago"));
    EXPECT_EQ(GaugelingMenuModel::relativeText(300s), QStringLiteral("5 min. ago"));
    EXPECT_EQ(GaugelingMenuModel::relativeText(7200s), QStringLiteral("2 hr. ago"));
    EXPECT_EQ(GaugelingMenuModel::relativeText(86400s), QStringLiteral("1 day ago"));
    EXPECT_EQ(GaugelingMenuModel::relativeText(3 * 86400s), QStringLiteral("3 days ago"));
    // A negative age means the moment lies ahead, as after the clock was set back.
    EXPECT_EQ(GaugelingMenuModel::relativeText(-120s), QStringLiteral("in 2 min."));
    // A single & in a menu text marks the shortcut letter, so a literal one is doubled. The line
    // break becomes a space to keep the item on one line.
    EXPECT_EQ(TrayController::menuText(QStringLiteral("Tom & Jerry\nDisk")), QStringLiteral("Tom && Jerry Disk"));
}

// Tests run without a tray host: the controller is made, shown and updated without a crash or a warning.
TEST_F(Menu, TheTrayWorksWithoutATrayHost)
{
    g_warnings.clear();
    // Held in an optional so that the handler can be taken down before the collected warnings are
    // checked.
    std::optional<WarningCounter> counter(std::in_place);
    TrayController tray(*model);
    tray.show();
    // Compared with Qt's own answer, so the test holds on a desktop with a tray as well as without
    // one.
    EXPECT_EQ(tray.isShown(), QSystemTrayIcon::isSystemTrayAvailable());
    volumes.volumes = {{"/mnt/a&b", "A & B", 1 * GB, 100 * GB}};
    settings->setGaugelingEnabled(true);
    service->start();
    testsupport::waitFor(service->tick(QStringLiteral("manual"), true));

    const QList<QAction*> actions = tray.menu()->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(actions[0]->text(), QStringLiteral("A && B is 99% full"));
    // The status row only informs, so it cannot be chosen.
    EXPECT_FALSE(actions[0]->isEnabled());
    QAction* toggle = nullptr;
    for (QAction* action : actions) {
        EXPECT_TRUE(action->shortcut().isEmpty());
        // The switch is found by being checkable, which does not depend on its title.
        if (action->isCheckable())
            toggle = action;
    }
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    // Triggering the action stands for a click: it goes through the tray and the model and ends in
    // the settings.
    toggle->trigger();
    EXPECT_FALSE(settings->gaugelingEnabled());
    tray.hide();
    counter.reset();
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(QLatin1Char('\n')).toStdString();
}
