/*
 * Tests the start-up from several sides: the order in which runStartup() calls its steps, the
 * device id that analytics and the account share, the one-day limit on verbose logging, and the
 * dark preference that the portal states and the theme follows. The order tests run on a recorder
 * that creates nothing; the tests that need settings use real ones in a temporary tree. Analytics
 * is installed for the whole process, so the test that installs it uninstalls it before and after.
 */
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/analytics/ApplicationAnalytics.h"
#include "Vostrand/analytics/LaunchInstallID.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/shell/PortalColorScheme.h"
#include "Vostrand/shell/StartupSteps.h"
#include "Vostrand/shell/VerboseAtLaunch.h"

#include "support/TempTree.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vostrand;
using Log = std::vector<std::string>;

// Records each factory call; what a step needs must already be in the log when it runs.
class RecordingSteps final : public StartupSteps {
public:
    // These two are the answers of the early exits, set by a test before runStartup(); with both
    // false the start-up runs to its end.
    bool headless = false;
    bool forwarded = false;
    Log log;

    void nameApplication() override { record("name"); }
    bool runHeadlessScan() override
    {
        record("headlessScan");
        return headless;
    }
    bool forwardToRunningInstance() override
    {
        record("singleInstance");
        return forwarded;
    }
    // Needs the instance check as well: a forwarded start has to end before an application is
    // created.
    void createApplication() override { record("application", {"name", "singleInstance"}); }
    void installCrashCapture() override { record("crashCapture", {"application"}); }
    // Logs what it does; the first client that may call the service comes after it.
    void startLocalService() override { record("localService", {"application", "crashCapture"}); }
    void readInstallID() override { record("installID", {"crashCapture"}); }
    void configureErrorTelemetry() override { record("errorTelemetry", {"crashCapture", "installID", "localService"}); }
    void startRegionProbe() override { record("regionProbe", {"errorTelemetry"}); }
    void applyVerboseSwitch() override { record("verbose", {"crashCapture"}); }
    void createSettings() override { record("settings", {"verbose"}); }
    // The launch's root is in the settings.
    void openScanCache() override { record("scanCache", {"crashCapture", "settings"}); }
    void installAnalytics() override { record("analyticsState", {"settings", "installID"}); }
    void createPermissionService() override { record("permissions", {"settings"}); }
    // The account configuration carries the device id the analytics state keeps.
    void createAccountServices() override { record("account", {"settings", "analyticsState"}); }
    void setUpAnalytics() override { record("analytics", {"analyticsState", "account"}); }
    void createUpdater() override { record("updater", {"analytics", "settings"}); }
    void createNotificationService() override { record("notifications", {"analytics"}); }
    void createLaunchAtLogin() override { record("launchAtLogin", {"settings"}); }
    void createDriveWatch() override { record("driveWatch", {"settings", "notifications", "launchAtLogin"}); }
    void createDiagnosticReport() override { record("diagnosticReport", {"account"}); }
    void createWindowServices() override
    {
        record("windowServices", {"settings", "permissions", "updater", "driveWatch", "scanCache"});
    }
    void listenForInstances() override { record("listen", {"application", "account", "windowServices"}); }

private:
    // Looks for each need among the steps logged so far and only then adds the step itself. A
    // missing need is a non-fatal failure, so the run goes on and reports further misplaced steps
    // too. If the settings were created before the verbose switch is applied, the message would
    // read "settings before verbose".
    void record(const std::string& step, const Log& needs = {})
    {
        for (const std::string& need : needs)
            EXPECT_NE(std::find(log.begin(), log.end(), need), log.end()) << step << " before " << need;
        log.push_back(step);
    }
};

TEST(Startup, RunsEveryFactoryOnceInItsOrder)
{
    RecordingSteps steps;
    EXPECT_EQ(runStartup(steps), StartupOutcome::started);
    // Comparing the whole log also catches a step that is called twice, left out or added, and a
    // swap of two steps that do not name each other as a need, such as the updater and the
    // notifications.
    EXPECT_EQ(steps.log, (Log{"name", "headlessScan", "singleInstance", "application", "crashCapture", "localService",
                              "installID",
                              "errorTelemetry", "regionProbe", "verbose", "settings", "scanCache", "analyticsState",
                              "permissions", "account", "analytics", "updater", "notifications", "launchAtLogin",
                              "driveWatch", "diagnosticReport", "windowServices", "listen"}));
}

// The logs show where each exit lies: a headless start ends before the instance check is asked at
// all, a forwarded one right after it and before the application exists.
TEST(Startup, AHeadlessScanOrAForwardedStartCreatesNothingElse)
{
    RecordingSteps headless;
    headless.headless = true;
    EXPECT_EQ(runStartup(headless), StartupOutcome::headless);
    EXPECT_EQ(headless.log, (Log{"name", "headlessScan"}));

    RecordingSteps second;
    second.forwarded = true;
    EXPECT_EQ(runStartup(second), StartupOutcome::forwarded);
    EXPECT_EQ(second.log, (Log{"name", "headlessScan", "singleInstance"}));
}

// The account configuration's install identity is the analytics device id. With the analytics state installed first
// (as the start-up does) it is the stored id that analytics sends and that the next launch finds again; asked
// before, it is an id of this process only.
TEST(Startup, TheAccountServicesGetTheDeviceIdThatAnalyticsKeeps)
{
    testsupport::TempTree tree;
    const QString file = QString::fromStdString(tree.path("settings.json"));
    // Called afresh for each launch, it gives the same install id both times, so the two launches
    // differ only in what the settings file holds.
    const auto launchRead = [] { return readInstallIDInBackground([] { return QStringLiteral("install-1"); }); };

    // Drops any analytics state left by an earlier test in this process; otherwise the next line
    // could read an installed device id instead of a passing one.
    Analytics::uninstall();
    const QString beforeInstall = AccountSessionService::Dependencies::standard().installID;

    QString device;
    {
        // This scope is the first launch. Analytics is uninstalled while the store it was given
        // still exists, and the store is gone before the next launch opens the same file.
        SettingsStore store(file);
        installApplicationAnalytics(store, launchRead());
        const AccountSessionService::Dependencies account = AccountSessionService::Dependencies::standard();
        device = Analytics::deviceDistinctID();
        EXPECT_TRUE(device.startsWith(QLatin1String("dev_"))) << device.toStdString();
        EXPECT_EQ(account.installID, device);
        EXPECT_EQ(AccountSessionService::makeConfig(account).installID, std::optional<QString>(device));
        EXPECT_EQ(store.value(SettingsKeys::analyticsDistinctID), std::optional<QVariant>(device));
        Analytics::uninstall();
    }
    EXPECT_NE(beforeInstall, device) << "an id asked for before the analytics state is kept nowhere";

    // A new store on the same file knows only what the first launch saved, so finding the same id
    // below shows that it was stored and read back.
    SettingsStore nextLaunch(file);
    installApplicationAnalytics(nextLaunch, launchRead());
    EXPECT_EQ(AccountSessionService::Dependencies::standard().installID, device);
    Analytics::uninstall();
}

// Checks for each case both the answer of verboseAtLaunch() and what it leaves in the store. The
// limit itself is already too old: at an age of 86399.5 s the launch is verbose, at 86400 s it is
// not and the switch is stored as false. A time that is absent, no number or in the future ends
// the same way as one that is too old.
TEST(VerboseAtLaunch, OnlyASwitchUnderADayOldStartsVerboseAndAnOlderOneIsStoredOff)
{
    using namespace std::chrono;
    // The time is passed in rather than read from the clock, so the ages are exact. A double holds
    // seconds of this size with their half seconds without rounding, which the case just under a
    // day relies on.
    const system_clock::time_point now = system_clock::time_point(seconds(1'800'000'000));
    const double nowSeconds = 1'800'000'000.0;
    const struct Case {
        const char* what;
        QVariant enabled;  // invalid: absent
        QVariant enabledAt;
        bool verbose;
        // True where a switch that was on must be found stored as false; where it is false, the
        // switch must be just as the case set it up.
        bool storedOffAfter;
    } cases[] = {
        {"absent switch", {}, {}, false, false},
        {"switch off", false, nowSeconds - 10, false, false},
        {"on one second ago", true, nowSeconds - 1, true, false},
        {"on 23 hours ago (a relaunch restarts the window)", true, nowSeconds - 23 * 3600, true, false},
        {"on just under a day ago", true, nowSeconds - 86399.5, true, false},
        {"on exactly a day ago", true, nowSeconds - 86400, false, true},
        {"on two days ago", true, nowSeconds - 2 * 86400, false, true},
        {"on without a time", true, {}, false, true},
        {"on with a text for a time", true, QStringLiteral("yesterday"), false, true},
        {"on with a time in the future", true, nowSeconds + 3600, false, true},
        {"a text for the switch", QStringLiteral("true"), nowSeconds - 1, false, false},
    };
    for (const Case& c : cases) {
        testsupport::TempTree tree;
        SettingsStore store(QString::fromStdString(tree.path("settings.json")));
        // An invalid value leaves its key unwritten, so these cases meet a missing key and not a
        // stored empty value.
        if (c.enabled.isValid())
            store.setValue(SettingsKeys::verboseDiagnosticsEnabled, c.enabled);
        if (c.enabledAt.isValid())
            store.setValue(SettingsKeys::verboseDiagnosticsEnabledAt, c.enabledAt);
        EXPECT_EQ(verboseAtLaunch(store, now), c.verbose) << c.what;
        const auto stored = store.value(SettingsKeys::verboseDiagnosticsEnabled);
        // The text "true" does not count as a switch that is on, so it stays stored as that text;
        // an absent switch must stay absent and not gain a default.
        if (c.storedOffAfter)
            EXPECT_EQ(stored, std::optional<QVariant>(false)) << c.what;
        else
            EXPECT_EQ(stored, c.enabled.isValid() ? std::optional<QVariant>(c.enabled) : std::nullopt) << c.what;
    }
}

TEST(PortalColorScheme, OnlyAStatedPreferenceOverridesThePaletteAndChangesAreSignalledOnce)
{
    const auto wrapped = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };
    // Only the numbers 1 (dark) and 2 (light) state a preference. 0, the unknown 7, a text and an
    // invalid value all give nothing, which leaves the choice to the palette.
    EXPECT_EQ(PortalColorScheme::prefersDarkFromValue(QVariant(1u)), std::optional<bool>(true));
    EXPECT_EQ(PortalColorScheme::prefersDarkFromValue(QVariant(2u)), std::optional<bool>(false));
    EXPECT_EQ(PortalColorScheme::prefersDarkFromValue(QVariant(0u)), std::nullopt);
    EXPECT_EQ(PortalColorScheme::prefersDarkFromValue(QVariant(7u)), std::nullopt);
    EXPECT_EQ(PortalColorScheme::prefersDarkFromValue(QVariant(QStringLiteral("dark"))), std::nullopt);
    EXPECT_EQ(PortalColorScheme::prefersDarkFromValue(QVariant()), std::nullopt);
    // Read answers a variant inside a variant.
    EXPECT_EQ(PortalColorScheme::prefersDarkFromValue(wrapped(wrapped(QVariant(1u)))), std::optional<bool>(true));

    PortalColorScheme portal;
    int changes = 0;
    QObject::connect(&portal, &PortalColorScheme::changed, [&] { ++changes; });
    // The same preference, once wrapped and once bare, is one change: nothing to dark signals,
    // dark to dark does not. The 0 below takes dark back to nothing and is the second change.
    portal.apply(wrapped(QVariant(1u)));
    portal.apply(QVariant(1u));
    EXPECT_EQ(portal.prefersDark(), std::optional<bool>(true));
    EXPECT_EQ(changes, 1);
    portal.apply(QVariant(0u));
    EXPECT_EQ(portal.prefersDark(), std::nullopt);
    EXPECT_EQ(changes, 2);
}

TEST(PortalColorScheme, TheSystemAppearanceFollowsThePortalAndAChosenOneIgnoresIt)
{
    testsupport::TempTree tree;
    AppSettings settings(QString::fromStdString(tree.path("settings.json")));
    settings.setAppearance(AppAppearance::System);
    Theme theme;
    theme.follow(settings);
    // The machine running the test may have a dark or a light palette. Handing over the opposite
    // of it means the theme can match only by following the portal, and going back to nothing must
    // bring the palette's value back.
    const bool palette = Theme::systemIsDark();
    theme.setSystemPrefersDark(!palette);
    EXPECT_EQ(theme.dark(), !palette);
    theme.setSystemPrefersDark(std::nullopt);
    EXPECT_EQ(theme.dark(), palette);

    // The portal's value is kept while a chosen appearance hides it: Light ignores the dark set
    // here, and the return to System shows it again without a second call. The last lines check
    // the reverse, Dark chosen against a light portal.
    theme.setSystemPrefersDark(true);
    settings.setAppearance(AppAppearance::Light);
    EXPECT_FALSE(theme.dark());
    settings.setAppearance(AppAppearance::System);
    EXPECT_TRUE(theme.dark());
    theme.setSystemPrefersDark(false);
    settings.setAppearance(AppAppearance::Dark);
    EXPECT_TRUE(theme.dark());
}

} // namespace
