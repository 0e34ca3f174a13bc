/*
 * Checks the beta switch of the updates tab against the settings store, the updater and the
 * recorded events. Reading it stores nothing, setting it stores the value, and only switching it
 * on asks for an update check.
 */
#include "SettingsFixture.h"

#include "Vostrand/settings/SettingsKeys.h"

#include <QSignalSpy>

using namespace vostrand;
using namespace settingstest;

namespace {

struct UpdatesTabModelFixture : ::testing::Test {
    SettingsWorld world;
    // Refers into world.models, so world has to be declared, and thus built, before it.
    UpdatesTabModel& updates = world.models->updates();
};

} // namespace

TEST_F(UpdatesTabModelFixture, TheBetaSwitchNeverWritesItsDefaultOnARead)
{
    SettingsStore& store = world.settings.store();
    EXPECT_FALSE(updates.betaUpdatesEnabled());
    EXPECT_FALSE(store.contains(SettingsKeys::updatesBetaEnabled));

    QSignalSpy beta(&updates, &UpdatesTabModel::betaUpdatesEnabledChanged);
    // An absent key and a stored false both read as off, so the key appears without a signal.
    updates.setBetaUpdatesEnabled(false); // the default, written, no change
    EXPECT_EQ(store.value(SettingsKeys::updatesBetaEnabled), QVariant(false));
    EXPECT_EQ(beta.size(), 0);
    updates.setBetaUpdatesEnabled(true);
    EXPECT_EQ(beta.size(), 1);
}

TEST_F(UpdatesTabModelFixture, BetaSwitchChecksOnEnableOnly)
{
    updates.setBetaUpdatesEnabled(true);
    updates.setBetaUpdatesEnabled(false);
    EXPECT_EQ(world.updater.checks, 1);
    // Both changes are reported, though only the first one checked.
    ASSERT_EQ(world.events.size(), 2);
    EXPECT_EQ(world.events[0], (std::pair<QString, QVariantMap>{"beta_updates_setting_changed", {{"enabled", true}}}));
    EXPECT_EQ(world.events[1].second, (QVariantMap{{"enabled", false}}));
    EXPECT_EQ(world.settings.store().value(SettingsKeys::updatesBetaEnabled), QVariant(false));
}
