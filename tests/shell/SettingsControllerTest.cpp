/*
 * Drives a SettingsController against the fakes in a SettingsWorld, then compares what ended up in
 * the settings store, the recorded events and the ordered list of calls. Tests that need drives
 * fill world.volumes first and then show the window, because the controller gets its drive list
 * from the task that a showing starts. Signal spies are created before the action they watch,
 * since they miss earlier emissions. The hour, threshold and link tests need no shared fixture,
 * and the last test runs the local-data eraser on real files in a temporary folder.
 */
#include "SettingsFixture.h"

#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/shell/settings/LocalDataEraser.h"
#include "support/TaskWait.h"

#include <QFile>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>

using namespace vostrand;
using namespace settingstest;
using Status = NotificationPermission::Status;

namespace {

// Both sizes are in bytes, free space first and capacity second, so each drive made here has about
// 245 GB free of 494 GB. Tests that check sizes build their own ProbedVolume instead.
ProbedVolume volume(const std::string& path, const std::string& name)
{
    return {path, name, 245'107'000'000, 494'384'000'000};
}

// Shows the window and waits for its task to finish.
void showAndWait(SettingsWorld& world)
{
    // The spy exists before onShown because the task may finish inside that call. QSignalSpy::wait
    // waits for a new emission, so waiting without the isEmpty check would time out after an early
    // finish.
    QSignalSpy finished(world.controller.get(), &SettingsController::windowTaskFinished);
    world.controller->onShown();
    if (finished.isEmpty()) {
        // A fatal assertion in a helper returns from the helper only, so after a timeout the
        // calling test is marked as failed but still runs on.
        ASSERT_TRUE(finished.wait(5000));
    }
}

// The world must be declared before the reference, because members are initialized in that order
// and the reference binds to the controller the world already owns. It does not follow later
// changes: once a test resets world.controller, `controller` dangles and must not be used.
struct SettingsControllerFixture : ::testing::Test {
    SettingsWorld world;
    SettingsController& controller = *world.controller;
};

} // namespace

TEST_F(SettingsControllerFixture, VolumeTicksFollowTheMonitoredListAndNeverStoreAnEmptyOne)
{
    // Listed out of name order on purpose for the checks below: a result in this order would show
    // that the sorting was skipped.
    world.volumes.volumes = {volume("/", "System Disk"), volume("/data", "Data"), volume("/media/b", "Backup"),
                             volume("/media/c", "Camera")};
    showAndWait(world);
    // Sorted by name: Backup, Camera, Data, System Disk.
    struct Case {
        const char* what;
        QStringList before;
        QString path;
        bool monitored;
        QStringList after;
    };
    // An empty list stands for every mounted drive. Unticking /data from it therefore first
    // expands to /media/b, /media/c, /data, / in name order and then drops /data, leaving three
    // paths. Unticking the last listed path is refused, since the list left behind would be empty
    // and would tick everything again. A path that is not mounted still counts as an entry, so
    // {/gone, /data} may shrink to {/gone}.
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
        // Each case writes its own starting list straight to the settings, so no case depends on
        // the result of the one before it.
        world.settings.setGaugelingVolumes(c.before);
        controller.setVolumeMonitored(c.path, c.monitored);
        EXPECT_EQ(world.settings.gaugelingVolumes(), c.after) << c.what;
    }

    // The two lists look alike to a user but mean opposite things: an empty one ticks each mounted
    // drive, while one that names just an unmounted path ticks none.
    world.settings.setGaugelingVolumes({});
    for (const QVariant& row : controller.availableVolumes())
        EXPECT_TRUE(row.toMap().value("monitored").toBool());
    world.settings.setGaugelingVolumes({"/gone"});
    for (const QVariant& row : controller.availableVolumes())
        EXPECT_FALSE(row.toMap().value("monitored").toBool()) << "no listed path is mounted";

    // The guard: the one ticked drive cannot be unticked; others can.
    world.settings.setGaugelingVolumes({"/data"});
    for (const QVariant& value : controller.availableVolumes()) {
        const QVariantMap row = value.toMap();
        // The flag is about losing the last tick, not about being ticked: the three unticked rows
        // report true as well, and /data alone reports false.
        EXPECT_EQ(row.value("canUntick").toBool(), row.value("path") != "/data") << row.value("path").toString().toStdString();
    }
}

TEST_F(SettingsControllerFixture, ASingleMountedDriveCannotBeUntickedWhileTheListIsEmpty)
{
    world.volumes.volumes = {volume("/", "System Disk")};
    showAndWait(world);
    // The drive is ticked through the empty list, not by an entry of its own. Taking it out would
    // leave nothing to store, so the row already reports that it cannot be unticked.
    EXPECT_FALSE(controller.availableVolumes().value(0).toMap().value("canUntick").toBool());
    // The setter is called directly, past the row's flag, to show that it refuses by itself and
    // leaves the list empty.
    controller.setVolumeMonitored(QStringLiteral("/"), false);
    EXPECT_TRUE(world.settings.gaugelingVolumes().isEmpty());
    EXPECT_TRUE(controller.volumeIsMonitored(QStringLiteral("/")));
}

TEST_F(SettingsControllerFixture, VolumeRowsCarryNameAndDecimalSizeLine)
{
    // Sizes are divided by powers of ten: 1,500,000,000,000 bytes is 1.5 TB, where binary units
    // would give about 1.36. The one-byte drive covers the low end, where the capacity rounds down
    // to 0 GB.
    world.volumes.volumes = {{"/big", "Big <b>Disk</b>\nTwo", 1'500'000'000'000, 4'000'000'000'000},
                             {"/small", "Disk 10", 0, 1}};
    showAndWait(world);
    const QVariantList rows = controller.availableVolumes();
    ASSERT_EQ(rows.size(), 2);
    // The name reaches the row unchanged, with its markup and line break, so whatever displays it
    // has to treat it as plain text.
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
    // Hours from 0 to 23 take the locale's short time, hence "07:00" in German but "7:00" in the C
    // locale. 24 and -1 are no clock times, and come out as the bare number followed by ":00".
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
        EXPECT_EQ(SettingsController::formatHour(c.hour, c.locale), c.text) << c.locale.name().toStdString() << ' '
                                                                            << c.hour;
}

TEST(SettingsThreshold, SliderValuesRoundHalfAwayFromZero)
{
    struct Case {
        double value;
        std::optional<qint64> rounded;
    };
    // The halves tell the rounding modes apart: rounding to even would turn 70.5 into 70 and 98.5
    // into 98, and rounding halves up would turn -0.5 into 0. The -1 also shows that no range is
    // applied at this step. NaN and infinity have no integer value and give an empty optional.
    const Case cases[] = {{70.0, 70}, {70.49, 70}, {70.5, 71}, {98.5, 99}, {99.0, 99}, {-0.5, -1},
                          {std::nan(""), std::nullopt}, {INFINITY, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(SettingsController::roundedThreshold(c.value), c.rounded) << c.value;
}

TEST_F(SettingsControllerFixture, TheSliderStoresTheRoundedThresholdAndTheTextFollows)
{
    QSignalSpy changed(&controller, &SettingsController::thresholdChanged);
    // 84.5 rounds up to 85, and both the stored number and the text use the rounded value.
    controller.setThresholdFromSlider(84.5);
    EXPECT_EQ(world.settings.gaugelingThreshold(), 85);
    EXPECT_EQ(controller.thresholdText(), QStringLiteral("85% full"));
    EXPECT_EQ(changed.size(), 1);
    // NaN has no rounded value, so the setter leaves the stored 85 alone.
    controller.setThresholdFromSlider(std::nan(""));
    EXPECT_EQ(world.settings.gaugelingThreshold(), 85);
}

TEST_F(SettingsControllerFixture, MasterSwitchRecordsItsEventsAndAsksForPermissionOnlyWhileUndetermined)
{
    controller.setGaugelingEnabled(true);
    EXPECT_TRUE(world.settings.gaugelingEnabled());
    ASSERT_EQ(world.events.size(), 1);
    EXPECT_EQ(world.events[0].first, "gaugeling_enabled");
    EXPECT_EQ(world.events[0].second, (QVariantMap{{"source", "settings"}, {"launch_at_login", false}}));
    // The first switch-on finds the permission undetermined and asks once. Afterwards it counts as
    // denied, so the next switch-on covers the denied case and the one after setStatus the
    // authorized case, with the count staying at 1.
    EXPECT_EQ(world.calls.count("requestNotifications"), 1);
    EXPECT_TRUE(controller.notificationsDenied());

    controller.setGaugelingEnabled(false);
    EXPECT_EQ(world.events.last().first, "gaugeling_disabled");
    EXPECT_EQ(world.events.last().second, (QVariantMap{{"source", "settings"}, {"reason", "user"}}));

    // Denied or authorized: asks nothing.
    controller.setGaugelingEnabled(true);
    world.notifications.setStatus(Status::authorized);
    controller.setGaugelingEnabled(true);
    EXPECT_EQ(world.calls.count("requestNotifications"), 1);
    EXPECT_FALSE(controller.notificationsDenied());

    // Switching on again while already on still records an event, and that event reads the
    // launch-at-login state at that moment. Without a new event, last() would still hold the
    // earlier false.
    world.launchAtLogin.setEnabled(true, QStringLiteral("test"));
    controller.setGaugelingEnabled(true);
    EXPECT_EQ(world.events.last().second.value("launch_at_login"), QVariant(true));
}

TEST_F(SettingsControllerFixture, TheNoTrayNoteShowsOnlyWhileWatchingWithoutATrayHost)
{
    world.trayHost = false;
    EXPECT_FALSE(controller.showsNoTrayNote());
    controller.setGaugelingEnabled(true);
    EXPECT_TRUE(controller.showsNoTrayNote());
    // Nothing tells the controller about this change, so the note disappearing shows that the tray
    // host is looked up on each query.
    world.trayHost = true;
    EXPECT_FALSE(controller.showsNoTrayNote());
}

TEST_F(SettingsControllerFixture, ErrorReportSwitchShowsTheNoteOnceThenObeys)
{
    struct Step {
        const char* action;
        bool enabledAfter;
        bool noteAfter;
    };
    // First switch-off: the note, reports stay on; "Keep sending"; the next switch-off takes effect at once.
    QSignalSpy switchSignal(&controller, &SettingsController::errorReportsEnabledChanged);
    controller.setErrorReportsEnabled(false);
    EXPECT_TRUE(controller.errorReportsEnabled());
    EXPECT_TRUE(controller.showOptOutNote());
    EXPECT_EQ(switchSignal.size(), 1) << "the flipped switch is told to show the consent again";
    // Keeping the reports on also marks the note as shown, which is why the next switch-off goes
    // straight through instead of asking again.
    controller.keepSendingErrorReports();
    EXPECT_TRUE(controller.errorReportsEnabled());
    EXPECT_FALSE(controller.showOptOutNote());
    EXPECT_TRUE(world.noteShown);
    controller.setErrorReportsEnabled(false);
    EXPECT_FALSE(controller.errorReportsEnabled());
    EXPECT_FALSE(controller.showOptOutNote());
    controller.setErrorReportsEnabled(true);
    EXPECT_TRUE(controller.errorReportsEnabled());
    EXPECT_FALSE(controller.showOptOutNote()) << "switching on never shows the note";
}

TEST_F(SettingsControllerFixture, TurnOffAnywayTurnsReportsOffAndMarksTheNote)
{
    controller.setErrorReportsEnabled(false);
    ASSERT_TRUE(controller.showOptOutNote());
    // Drops what the setup recorded, so the comparison below holds just the calls made by
    // turnOffErrorReports.
    world.calls.clear();
    controller.turnOffErrorReports();
    // The order counts: the consent is stored as off (0 is false) before the note is marked as
    // shown.
    EXPECT_EQ(world.calls, (QStringList{"consent 0", "noteShown"}));
    EXPECT_FALSE(controller.errorReportsEnabled());
    EXPECT_FALSE(controller.showOptOutNote());
}

TEST_F(SettingsControllerFixture, AnalyticsSwitchStoresTheNegationThenOptsOut)
{
    EXPECT_TRUE(controller.analyticsEnabled());
    controller.setAnalyticsEnabled(false);
    EXPECT_TRUE(world.settings.analyticsOptOut());
    // The stored key has the opposite sense of the switch: analytics off is stored as an opt-out
    // of true. The same negation gives the "1" and then "0" passed to setOptedOut below.
    EXPECT_EQ(world.settings.store().value(SettingsKeys::analyticsOptOut), QVariant(true));
    EXPECT_FALSE(controller.analyticsEnabled());
    controller.setAnalyticsEnabled(true);
    EXPECT_EQ(world.calls, (QStringList{"setOptedOut 1", "setOptedOut 0"}));
    EXPECT_TRUE(world.events.isEmpty()) << "no event is recorded";
}

TEST_F(SettingsControllerFixture, StoredSwitchesNeverWriteTheirDefaultOnARead)
{
    SettingsStore& store = world.settings.store();
    EXPECT_FALSE(controller.betaUpdatesEnabled());
    EXPECT_FALSE(controller.verboseDiagnosticsEnabled());
    EXPECT_TRUE(controller.diagnosticsEnabled());
    // Reading a default must not create the key, or a switch the user never touched could no
    // longer be told from one set to the default value.
    EXPECT_FALSE(store.contains(SettingsKeys::updatesBetaEnabled));
    EXPECT_FALSE(store.contains(SettingsKeys::verboseDiagnosticsEnabled));
    EXPECT_FALSE(store.contains(SettingsKeys::diagnosticsEnabled));

    QSignalSpy beta(&controller, &SettingsController::betaUpdatesEnabledChanged);
    controller.setBetaUpdatesEnabled(false); // the default, written, no change
    EXPECT_EQ(store.value(SettingsKeys::updatesBetaEnabled), QVariant(false));
    // The key is now present, but the value that readers see was false before and after, so there
    // is no change to signal.
    EXPECT_EQ(beta.size(), 0);
    controller.setBetaUpdatesEnabled(true);
    EXPECT_EQ(beta.size(), 1);

    // The diagnostics switch is stored only.
    QSignalSpy diagnostics(&controller, &SettingsController::diagnosticsEnabledChanged);
    controller.setDiagnosticsEnabled(false);
    EXPECT_EQ(store.value(SettingsKeys::diagnosticsEnabled), QVariant(false));
    EXPECT_EQ(diagnostics.size(), 1);
}

TEST_F(SettingsControllerFixture, BetaSwitchChecksOnEnableOnly)
{
    controller.setBetaUpdatesEnabled(true);
    controller.setBetaUpdatesEnabled(false);
    // On and off together give one update check, made by the switch-on, while each of the two
    // changes records its own event.
    EXPECT_EQ(world.updater.checks, 1);
    ASSERT_EQ(world.events.size(), 2);
    EXPECT_EQ(world.events[0], (std::pair<QString, QVariantMap>{"beta_updates_setting_changed", {{"enabled", true}}}));
    EXPECT_EQ(world.events[1].second, (QVariantMap{{"enabled", false}}));
    EXPECT_EQ(world.settings.store().value(SettingsKeys::updatesBetaEnabled), QVariant(false));
}

TEST_F(SettingsControllerFixture, VerboseSwitchStoresItsStartAndShowsOffOnceTheWindowHasRunOut)
{
    controller.setVerboseDiagnosticsEnabled(true);
    SettingsStore& store = world.settings.store();
    // The start is stored in whole seconds since the epoch and comes from the fake clock, so the
    // exact value can be compared without any tolerance.
    const qint64 startedAt = std::chrono::duration_cast<std::chrono::seconds>(
                                 world.clock.now().time_since_epoch()).count();
    EXPECT_EQ(store.value(SettingsKeys::verboseDiagnosticsEnabled), QVariant(true));
    EXPECT_EQ(store.value(SettingsKeys::verboseDiagnosticsEnabledAt), QVariant(startedAt));
    EXPECT_TRUE(world.log.isVerboseEnabled());
    EXPECT_EQ(world.events.last(),
              (std::pair<QString, QVariantMap>{"verbose_diagnostics_changed", {{"enabled", true}}}));

    // A showing within the 24 hours keeps the start time.
    world.clock.advance(std::chrono::hours(23));
    showAndWait(world);
    // Ends this showing, so that the later one is a new showing with its own window task, which is
    // where the expiry is noticed.
    controller.onHidden();
    EXPECT_TRUE(controller.verboseDiagnosticsEnabled());
    EXPECT_EQ(store.value(SettingsKeys::verboseDiagnosticsEnabledAt), QVariant(startedAt));

    // 23 hours plus 1 hour and 1 second puts the clock 24 hours and 1 second after the start, just
    // past the window.
    world.clock.advance(std::chrono::hours(1) + std::chrono::seconds(1));
    QSignalSpy changed(&controller, &SettingsController::verboseDiagnosticsEnabledChanged);
    showAndWait(world);
    EXPECT_FALSE(controller.verboseDiagnosticsEnabled());
    EXPECT_EQ(store.value(SettingsKeys::verboseDiagnosticsEnabled), QVariant(false));
    // The expiry stores the switch as false but removes its start time, so no stale start is left
    // beside a switch that is off.
    EXPECT_FALSE(store.contains(SettingsKeys::verboseDiagnosticsEnabledAt));
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(SettingsControllerFixture, EachShowingRunsTheWindowTaskOnce)
{
    world.volumes.volumes = {volume("/", "System Disk")};
    showAndWait(world);
    EXPECT_TRUE(controller.isSettingsPresented());
    controller.onHidden();
    EXPECT_FALSE(controller.isSettingsPresented());
    // The drive appears between the two showings, so the controller can only know it from a second
    // listing.
    world.volumes.volumes.push_back(volume("/data", "Data"));
    showAndWait(world);
    EXPECT_EQ(world.eventNames(), (QStringList{"settings_viewed", "settings_viewed"}));
    EXPECT_EQ(world.calls.count("refreshNotifications"), 2);
    EXPECT_EQ(world.volumes.listings, 2);
    // The new listing replaces the old one: appending would give three entries, one from the first
    // showing and two from the second.
    EXPECT_EQ(controller.volumes().size(), 2u);
}

TEST_F(SettingsControllerFixture, AHiddenWindowDropsItsTaskResult)
{
    world.volumes.volumes = {volume("/", "System Disk")};
    QSignalSpy finished(&controller, &SettingsController::windowTaskFinished);
    controller.onShown();
    controller.onHidden();
    // The listing was already requested inside onShown, before any event was processed, so hiding
    // the window cannot prevent it and the late answer has to be dropped.
    EXPECT_EQ(world.volumes.listings, 1);
    // Waits on the fake's own counter because windowTaskFinished is not expected here. The limit
    // of 100 turns keeps a listing that never answers from hanging the test.
    for (int turn = 0; turn < 100 && world.volumes.answered == 0; ++turn)
        QCoreApplication::processEvents();
    ASSERT_EQ(world.volumes.answered, 1);
    // One more turn gives the answer time to reach the controller. Without it, the empty list
    // below could just mean that the answer had not arrived yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.volumes().empty()) << "the listing of an ended showing is dropped";
    EXPECT_EQ(finished.size(), 0);
}

TEST_F(SettingsControllerFixture, TheWindowClosesOnSignOutOnly)
{
    QSignalSpy close(&controller, &SettingsController::closeRequested);
    showAndWait(world);
    // An authentication attempt that ends without an account changes the account state but not
    // from signed in to signed out, so it must not close the window.
    world.account.setAuthenticating(true);
    world.account.setAuthenticating(false);
    EXPECT_EQ(close.size(), 0) << "signed out all along";
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    EXPECT_EQ(close.size(), 0) << "a sign-in leaves it open";
    EXPECT_TRUE(controller.signedIn());
    EXPECT_EQ(controller.accountDisplay(), QStringLiteral("ann@example.com"));
    // The same account id with a new address is an update of a signed-in account, not a sign-out.
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("other@example.com"));
    EXPECT_EQ(close.size(), 0);
    testsupport::waitFor(world.account.signOut());
    EXPECT_EQ(close.size(), 1);
    EXPECT_FALSE(controller.signedIn());
}

TEST_F(SettingsControllerFixture, SignInStartsTheBrowserFlowForKnownProvidersWhileIdle)
{
    controller.startSignIn(QStringLiteral("google"));
    controller.startSignIn(QStringLiteral("ftp"));
    world.account.setAuthenticating(true);
    controller.startSignIn(QStringLiteral("email"));
    // One of the three requests gets through: "ftp" is not a known provider, and the "email"
    // request comes while an authentication is already under way.
    EXPECT_EQ(world.calls, (QStringList{"beginSignIn google"}));
}

TEST_F(SettingsControllerFixture, ResetRunsItsStepsInOrderOnceAndCloses)
{
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    world.settings.setHasCompletedOnboarding(true);
    world.settings.setGaugelingThreshold(80);
    QSignalSpy close(&controller, &SettingsController::closeRequested);
    QSignalSpy finished(&controller, &SettingsController::resetFinished);
    controller.setShowResetConfirm(true);
    controller.performReset();
    controller.performReset(); // the second press of a double click
    EXPECT_TRUE(controller.isResetting());
    // The confirmation closes as soon as the reset begins, while the steps are still running.
    EXPECT_FALSE(controller.showResetConfirm());
    ASSERT_TRUE(finished.wait(5000));
    // Each step appears once, so the second press started nothing. The event is tracked first,
    // while the account is still signed in, and the local data is erased last, after the sign-out
    // has finished.
    EXPECT_EQ(world.calls, (QStringList{"track settings_reset_local_data", "signOut", "reset", "eraseLocalData"}));
    EXPECT_FALSE(world.settings.hasCompletedOnboarding());
    EXPECT_EQ(world.settings.gaugelingThreshold(), 80) << "other preferences stay";
    EXPECT_FALSE(controller.isResetting());
    EXPECT_EQ(close.size(), 2) << "once for the sign-out, once at the end";
}

TEST_F(SettingsControllerFixture, ResetAfterTheControllerIsGoneStopsQuietly)
{
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    controller.performReset();
    // Destroys the controller while the sign-out is still pending. The fixture's `controller`
    // reference is invalid from here on, so the checks below use the world only.
    world.controller.reset(); // the application quits mid-reset
    // These turns let the rest of the reset resume if it is going to. It must notice that its
    // controller is gone: "reset" and "eraseLocalData" stay out of the calls.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(world.calls, (QStringList{"track settings_reset_local_data", "signOut"}));
}

TEST_F(SettingsControllerFixture, LinksOpenTheirPagesThroughTheOpener)
{
    controller.openAccountPage();
    controller.openContactPage();
    controller.openIssueReport();
    controller.openPrivacyPolicy();
    controller.openTerms();
    controller.openWebsite();
    QStringList opened;
    // Full encoding keeps the spaces of the mail subject as %20, so the strings compare exactly as
    // they are written below.
    for (const QUrl& url : world.opener.opened)
        opened << url.toString(QUrl::FullyEncoded);
    EXPECT_EQ(opened, (QStringList{"https://vostrand.example/account",
                                   "https://vostrand.example/contact?app=vostrand&platform=linux",
                                   "mailto:support@vostrand.example?subject=Vostrand%20bug%20report%20(Linux)",
                                   "https://vostrand.example/privacy/vostrand", "https://vostrand.example/terms/vostrand",
                                   "https://vostrand.example"}));
    EXPECT_EQ(controller.siteTitle(), QStringLiteral("vostrand.example"));
    EXPECT_EQ(controller.versionText(), QStringLiteral("1.6.0 (37)"));
}

TEST(SettingsLinks, BadBuildSettingsOpenNothing)
{
    SettingsWorld world;
    // Builds a second controller with just the required services, sharing the world's opener so
    // that an opened link would be recorded there.
    SettingsController::Services services{world.settings, world.log, world.opener};
    // The site address has no scheme or host, and the support address has a query part that would
    // add another recipient to the mail link. Both are turned down when a link is requested, not
    // when the controller is built.
    services.links = {QUrl(QStringLiteral("not a url")), QStringLiteral("a@b.example?cc=c@d.example")};
    SettingsController controller(std::move(services));
    controller.openAccountPage();
    controller.openIssueReport();
    controller.openWebsite();
    EXPECT_TRUE(world.opener.opened.isEmpty());
}

TEST(SettingsReset, EraserRemovesCacheLogsRecentsLastScanAndCooldowns)
{
    SettingsWorld world;
    const std::string cache = world.folder.filePath(QStringLiteral("scans")).toStdString();
    std::filesystem::create_directories(cache);
    std::ofstream(cache + "/a.cache") << "x";
    std::ofstream(cache + "/a.meta.json") << "{}";
    const std::string keep = world.folder.filePath(QStringLiteral("keep.txt")).toStdString();
    std::ofstream(keep) << "mine";
    // The link sits in the cache but points to a file outside it. Erasing must remove the link
    // itself and leave the file alone.
    std::filesystem::create_symlink(keep, cache + "/link");
    world.log.log(LogLevel::info, QStringLiteral("test"), QStringLiteral("a line"));
    // Log lines reach the file later than the call that logs them. Without the flush the file
    // might not exist yet, and its absence after the erase would prove nothing.
    world.log.fileSink().flush(std::chrono::seconds(2));
    ASSERT_TRUE(QFile::exists(QString::fromStdString(world.log.fileSink().logPath())));
    world.settings.addRecentScan(QUrl::fromLocalFile(world.folder.path()));
    world.settings.setLastScanURL(QUrl::fromLocalFile(world.folder.path()));
    world.settings.setGaugelingLastAlertedAt({{QStringLiteral("/"), QDateTime::currentDateTimeUtc()}});
    // A preference that is not part of the local data, set to check that the erase does not clear
    // the whole settings file.
    world.settings.setGaugelingThreshold(75);

    LocalDataEraser::erase(world.settings, world.log, cache);

    // is_empty throws for a path that does not exist, so this also shows that the cache folder
    // itself is kept and just its contents go.
    EXPECT_TRUE(std::filesystem::is_empty(cache));
    EXPECT_TRUE(std::filesystem::exists(keep)) << "a link's target is not followed";
    EXPECT_TRUE(world.log.snapshot().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(world.log.fileSink().logPath())));
    // Reads the results through a second AppSettings on the same file, not through the object that
    // erase worked on.
    AppSettings reloaded(world.folder.filePath(QStringLiteral("settings.json")), world.clock);
    EXPECT_TRUE(reloaded.recentScans().isEmpty());
    EXPECT_TRUE(reloaded.lastScanURL().isEmpty());
    EXPECT_TRUE(reloaded.gaugelingLastAlertedAt().isEmpty());
    EXPECT_EQ(reloaded.gaugelingThreshold(), 75);
}
