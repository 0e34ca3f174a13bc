/*
 * Drives the About tab's model and the local data eraser against a SettingsWorld, whose calls list
 * records in order what was asked of its parts. A reset only starts in performReset() and goes on
 * in the event loop, so the tests let the loop run before they judge it by that list, the signals
 * and the settings left behind. The eraser test needs no loop: it fills a folder, erases, and
 * looks at what remains.
 */
#include "SettingsFixture.h"

#include "Vostrand/shell/settings/LocalDataEraser.h"

#include <QFile>
#include <QSignalSpy>

#include <filesystem>
#include <fstream>

using namespace vostrand;
using namespace settingstest;

namespace {

struct AboutTabModelFixture : ::testing::Test {
    SettingsWorld world;
    // Refers into world.models, so it is declared after world and dangles once a test resets that
    // pointer.
    AboutTabModel& about = world.models->about();
};

} // namespace

TEST_F(AboutTabModelFixture, ResetRunsItsStepsInOrderOnceAndCloses)
{
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    world.settings.setHasCompletedOnboarding(true);
    world.settings.setGaugelingThreshold(80);
    QSignalSpy signOutClose(&world.models->account(), &AccountTabModel::closeRequested);
    QSignalSpy close(&about, &AboutTabModel::closeRequested);
    QSignalSpy finished(&about, &AboutTabModel::resetFinished);
    about.setShowResetConfirm(true);
    about.performReset();
    // No event has run since the first call, so that reset is still under way. If this one were
    // not ignored, the list below would hold steps twice.
    about.performReset(); // the second press of a double click
    EXPECT_TRUE(about.isResetting());
    EXPECT_FALSE(about.showResetConfirm());
    ASSERT_TRUE(finished.wait(5000));
    // Comparing the whole list checks order and number at once: a swapped, missing or repeated
    // step fails it.
    EXPECT_EQ(world.calls, (QStringList{"track settings_reset_local_data", "signOut", "reset", "eraseLocalData"}));
    EXPECT_FALSE(world.settings.hasCompletedOnboarding());
    EXPECT_EQ(world.settings.gaugelingThreshold(), 80) << "other preferences stay";
    EXPECT_FALSE(about.isResetting());
    EXPECT_EQ(signOutClose.size(), 1) << "once for the sign-out";
    EXPECT_EQ(close.size(), 1) << "once at the end";
}

TEST_F(AboutTabModelFixture, ResetAfterTheModelsAreGoneStopsQuietly)
{
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    about.performReset();
    // From here on `about` dangles, so only world may be read.
    world.models.reset(); // the application quits mid-reset
    // Two passes let a queued continuation run, and one that it queues in turn. The list ending at
    // "signOut" shows that the later steps were dropped with the models.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(world.calls, (QStringList{"track settings_reset_local_data", "signOut"}));
}

TEST_F(AboutTabModelFixture, VersionAndSiteTitleComeFromTheBuild)
{
    EXPECT_EQ(about.siteTitle(), QStringLiteral("vostrand.example"));
    EXPECT_EQ(about.versionText(), QStringLiteral("1.6.0 (37)"));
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
    // The link lies inside the cache and its target outside, so the folder can only end up empty
    // if the link itself is removed, while keep.txt has to survive.
    std::filesystem::create_symlink(keep, cache + "/link");
    world.log.log(LogLevel::info, QStringLiteral("test"), QStringLiteral("a line"));
    // The log file must exist before the erase, or the later check that it is gone would prove
    // nothing.
    world.log.fileSink().flush(std::chrono::seconds(2));
    ASSERT_TRUE(QFile::exists(QString::fromStdString(world.log.fileSink().logPath())));
    world.settings.addRecentScan(QUrl::fromLocalFile(world.folder.path()));
    world.settings.setLastScanURL(QUrl::fromLocalFile(world.folder.path()));
    world.settings.setGaugelingLastAlertedAt({{QStringLiteral("/"), QDateTime::currentDateTimeUtc()}});
    world.settings.setGaugelingThreshold(75);

    LocalDataEraser::erase(world.settings, world.log, cache);

    EXPECT_TRUE(std::filesystem::is_empty(cache));
    EXPECT_TRUE(std::filesystem::exists(keep)) << "a link's target is not followed";
    EXPECT_TRUE(world.log.snapshot().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(world.log.fileSink().logPath())));
    // The checks go through a second settings object on the file, not through the getters of the
    // one the eraser was given.
    AppSettings reloaded(world.folder.filePath(QStringLiteral("settings.json")), world.clock);
    EXPECT_TRUE(reloaded.recentScans().isEmpty());
    EXPECT_TRUE(reloaded.lastScanURL().isEmpty());
    EXPECT_TRUE(reloaded.gaugelingLastAlertedAt().isEmpty());
    EXPECT_EQ(reloaded.gaugelingThreshold(), 75);
}
