/*
 * Checks the privacy tab's switches: error reports with their one-time opt-out note, analytics,
 * and the two diagnostics settings. Each test acts through the model and then compares what it
 * reports with what reached the settings store, the recorded calls or the events. The verbose
 * switch also depends on the world's clock and on showing the window, because a showing is what
 * ends an expired period.
 */
#include "SettingsFixture.h"

#include "Vostrand/settings/SettingsKeys.h"

#include <QSignalSpy>

using namespace vostrand;
using namespace settingstest;

namespace {

struct PrivacyTabModelFixture : ::testing::Test {
    SettingsWorld world;
    // Points into world.models, so world must be declared first.
    PrivacyTabModel& privacy = world.models->privacy();
};

} // namespace

TEST_F(PrivacyTabModelFixture, ErrorReportSwitchShowsTheNoteOnceThenObeys)
{
    // First switch-off: the note, reports stay on; "Keep sending"; the next switch-off takes effect at once.
    QSignalSpy switchSignal(&privacy, &PrivacyTabModel::errorReportsEnabledChanged);
    // The value doesn't change here, but the signal must still fire: without it a control that has
    // already flipped itself would keep showing off.
    privacy.setErrorReportsEnabled(false);
    EXPECT_TRUE(privacy.errorReportsEnabled());
    EXPECT_TRUE(privacy.showOptOutNote());
    EXPECT_EQ(switchSignal.size(), 1) << "the flipped switch is told to show the consent again";
    privacy.keepSendingErrorReports();
    EXPECT_TRUE(privacy.errorReportsEnabled());
    EXPECT_FALSE(privacy.showOptOutNote());
    // Keeping the reports on also marks the note as shown, and that mark lets the next switch-off
    // go straight through.
    EXPECT_TRUE(world.noteShown);
    privacy.setErrorReportsEnabled(false);
    EXPECT_FALSE(privacy.errorReportsEnabled());
    EXPECT_FALSE(privacy.showOptOutNote());
    privacy.setErrorReportsEnabled(true);
    EXPECT_TRUE(privacy.errorReportsEnabled());
    EXPECT_FALSE(privacy.showOptOutNote()) << "switching on never shows the note";
}

TEST_F(PrivacyTabModelFixture, TurnOffAnywayTurnsReportsOffAndMarksTheNote)
{
    privacy.setErrorReportsEnabled(false);
    ASSERT_TRUE(privacy.showOptOutNote());
    // Drops what was recorded so far, so the comparison below covers turnOffErrorReports() alone,
    // including the order: consent first, then the mark.
    world.calls.clear();
    privacy.turnOffErrorReports();
    EXPECT_EQ(world.calls, (QStringList{"consent 0", "noteShown"}));
    EXPECT_FALSE(privacy.errorReportsEnabled());
    EXPECT_FALSE(privacy.showOptOutNote());
}

TEST_F(PrivacyTabModelFixture, AnalyticsSwitchStoresTheNegationThenOptsOut)
{
    EXPECT_TRUE(privacy.analyticsEnabled());
    privacy.setAnalyticsEnabled(false);
    EXPECT_TRUE(world.settings.analyticsOptOut());
    // The stored key holds the opposite of the switch: analytics off is stored as opt-out true.
    EXPECT_EQ(world.settings.store().value(SettingsKeys::analyticsOptOut), QVariant(true));
    EXPECT_FALSE(privacy.analyticsEnabled());
    privacy.setAnalyticsEnabled(true);
    // One call per switch, with the stored sense of the value: 1 for off, 0 for on again.
    EXPECT_EQ(world.calls, (QStringList{"setOptedOut 1", "setOptedOut 0"}));
    EXPECT_TRUE(world.events.isEmpty()) << "no event is recorded";
}

TEST_F(PrivacyTabModelFixture, StoredSwitchesNeverWriteTheirDefaultOnARead)
{
    SettingsStore& store = world.settings.store();
    // With nothing stored, verbose reads as off and diagnostics as on. The contains() checks then
    // show that those reads left no key behind.
    EXPECT_FALSE(privacy.verboseDiagnosticsEnabled());
    EXPECT_TRUE(privacy.diagnosticsEnabled());
    EXPECT_FALSE(store.contains(SettingsKeys::verboseDiagnosticsEnabled));
    EXPECT_FALSE(store.contains(SettingsKeys::diagnosticsEnabled));

    // The diagnostics switch is stored only.
    QSignalSpy diagnostics(&privacy, &PrivacyTabModel::diagnosticsEnabledChanged);
    privacy.setDiagnosticsEnabled(false);
    EXPECT_EQ(store.value(SettingsKeys::diagnosticsEnabled), QVariant(false));
    EXPECT_EQ(diagnostics.size(), 1);
}

TEST_F(PrivacyTabModelFixture, VerboseSwitchStoresItsStartAndShowsOffOnceTheWindowHasRunOut)
{
    privacy.setVerboseDiagnosticsEnabled(true);
    SettingsStore& store = world.settings.store();
    // The start is stored in whole seconds since the epoch. The world's clock moves only when the
    // test advances it, so the exact value can be compared.
    const qint64 startedAt = std::chrono::duration_cast<std::chrono::seconds>(
                                 world.clock.now().time_since_epoch()).count();
    EXPECT_EQ(store.value(SettingsKeys::verboseDiagnosticsEnabled), QVariant(true));
    EXPECT_EQ(store.value(SettingsKeys::verboseDiagnosticsEnabledAt), QVariant(startedAt));
    EXPECT_TRUE(world.log.isVerboseEnabled());
    EXPECT_EQ(world.events.last(),
              (std::pair<QString, QVariantMap>{"verbose_diagnostics_changed", {{"enabled", true}}}));

    // A showing within the 24 hours keeps the start time.
    world.clock.advance(std::chrono::hours(23));
    world.showAndWait();
    // Hides the window so that the later showAndWait() is a new showing, which checks the period
    // again.
    world.models->window().onHidden();
    EXPECT_TRUE(privacy.verboseDiagnosticsEnabled());
    EXPECT_EQ(store.value(SettingsKeys::verboseDiagnosticsEnabledAt), QVariant(startedAt));

    // 23 hours plus 1 hour and 1 second puts the clock 24:00:01 after the start, just past the
    // period.
    world.clock.advance(std::chrono::hours(1) + std::chrono::seconds(1));
    // Created after the switch-on, so the single expected signal can only come from the expiry.
    QSignalSpy changed(&privacy, &PrivacyTabModel::verboseDiagnosticsEnabledChanged);
    world.showAndWait();
    EXPECT_FALSE(privacy.verboseDiagnosticsEnabled());
    EXPECT_EQ(store.value(SettingsKeys::verboseDiagnosticsEnabled), QVariant(false));
    // Expiry stores false for the switch but removes the start time altogether, so no old start is
    // left beside a switch that is off.
    EXPECT_FALSE(store.contains(SettingsKeys::verboseDiagnosticsEnabledAt));
    EXPECT_EQ(changed.size(), 1);
}
