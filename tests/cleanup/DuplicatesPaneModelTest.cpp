#include "CleanupTestSupport.h"

#include "Vostrand/cleanup/DuplicateResultsCache.h"
#include "Vostrand/cleanup/DuplicatesPaneModel.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/cleanup/removal/RemovalNotifier.h"
#include "support/EventRecorder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cleanuptest;
using vostrand::DuplicateScanCompleted;
using vostrand::DuplicateScanProgress;
using vostrand::DuplicatesPaneModel;
using vostrand::NodeRef;
using State = DuplicatesPaneModel::State;
using Outcome = DuplicatesPaneModel::Outcome;

namespace {

// Removals wait here until the test finishes them.
struct HeldRemovals {
    struct Held {
        std::function<Outcome()> job;
        std::function<void(Outcome)> done;
    };
    std::vector<Held> held;

    DuplicatesPaneModel::Executor executor()
    {
        return [this](std::function<Outcome()> job, std::function<void(Outcome)> done) {
            held.push_back({std::move(job), std::move(done)});
        };
    }
    // Finishes the oldest removal with `outcome`, as if the Trash had answered so.
    void finish(const Outcome& outcome)
    {
        ASSERT_FALSE(held.empty());
        auto done = std::move(held.front().done);
        held.erase(held.begin());
        done(outcome);
    }
};

Outcome outcomeOf(int succeeded, int failed, std::uint64_t bytes)
{
    Outcome outcome;
    for (int i = 0; i < succeeded; ++i)
        outcome.succeeded.push_back("/virtual/ok" + std::to_string(i));
    for (int i = 0; i < failed; ++i)
        outcome.failed.push_back({"/virtual/bad" + std::to_string(i), "in use"});
    outcome.bytesFreed = bytes;
    return outcome;
}

class DuplicatesPaneTest : public ::testing::Test {
protected:
    DuplicatesPaneTest()
        : settings(dir.filePath(QStringLiteral("settings.json")))
    {
        cache.attach(notifier);
    }

    std::unique_ptr<DuplicatesPaneModel> makePane(NodeRef root, bool active)
    {
        DuplicatesPaneModel::Services services;
        services.finder = &finder;
        services.cache = &cache;
        services.settings = &settings;
        services.notifier = &notifier;
        services.executor = removals.executor();
        services.track = recorder.tracker();
        return std::make_unique<DuplicatesPaneModel>(services, std::move(root), active);
    }

    // Sends the elements through the newest search's stream and lets them reach the pane.
    void send(std::vector<vostrand::DuplicateScanUpdate> updates)
    {
        ASSERT_FALSE(finder.sinks.empty());
        for (auto& update : updates) {
            if (vostrand::isTerminal(update))
                finder.sinks.back().finish(std::move(update));
            else
                finder.sinks.back().send(std::get<DuplicateScanProgress>(update));
        }
        QCoreApplication::processEvents();
    }

    std::vector<vostrand::DuplicateGroup> twoGroups()
    {
        return {groupOf(tree, "g1", {"one/a", "two/a", "one/b"}), groupOf(tree, "g2", {"one/c", "two/c"})};
    }

    std::vector<QString> eventNames() const
    {
        const QStringList names = recorder.names();
        return {names.begin(), names.end()};
    }

    testsupport::EventRecorder recorder;
    QTemporaryDir dir;
    vostrand::AppSettings settings;
    vostrand::RemovalNotifier notifier;
    vostrand::DuplicateResultsCache cache;
    FakeFinder finder;
    HeldRemovals removals;
    vostrand::FileTreePtr tree = virtualTree();
    NodeRef root = NodeRef::root(tree);
    NodeRef one = root.sibling(nodeAt(tree, "one"));
};

} // namespace

TEST_F(DuplicatesPaneTest, AnActivePaneSearchesTheFolderAndRemembersTheResult)
{
    auto pane = makePane(root, true);
    EXPECT_EQ(pane->state(), State::Idle);
    pane->appeared();
    EXPECT_EQ(pane->state(), State::Scanning);
    EXPECT_EQ(eventNames(), (std::vector<QString> {QStringLiteral("duplicates_scan_started")}));
    EXPECT_EQ(pane->counterText(), QStringLiteral("0 / 0"));
    EXPECT_FALSE(pane->progressKnown());
    EXPECT_TRUE(pane->progressLine().isEmpty());

    send({DuplicateScanProgress {1, 5, 1, 8192}});
    EXPECT_EQ(pane->counterText(), QStringLiteral("1 / 5"));
    EXPECT_EQ(pane->progressLine(), QStringLiteral("1 duplicate group so far · 8.0 KB recoverable"));
    EXPECT_DOUBLE_EQ(pane->progressValue(), 0.2);

    send({DuplicateScanProgress {5, 5, 2, 12288}, DuplicateScanCompleted {twoGroups()}});
    EXPECT_EQ(pane->state(), State::Results);
    EXPECT_EQ(pane->summary(), QStringLiteral("· 2 groups · 12.0 KB recoverable"));
    EXPECT_EQ(pane->bulkLabel(), QStringLiteral("Move all 3 to Trash"));
    EXPECT_EQ(pane->confirmTitle(), QStringLiteral("Move 3 duplicate files to the Trash?"));
    EXPECT_EQ(pane->confirmMessage(),
              QStringLiteral("One copy of each file is kept and the other 3 moved to the Trash, reclaiming up to "
                             "12.0 KB once you empty it. You can restore them from the Trash until then."));
    EXPECT_EQ(pane->confirmButton(), QStringLiteral("Move 3 to Trash"));
    ASSERT_NE(cache.find(root.id()), nullptr);
    EXPECT_EQ(cache.find(root.id())->size(), 2u);
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, QStringLiteral("duplicates_scan_completed"));
    EXPECT_EQ(events[1].properties.value(QStringLiteral("groups")).toLongLong(), 2);
    EXPECT_EQ(events[1].properties.value(QStringLiteral("bytes_wasted")).toLongLong(), 12288);
}

TEST_F(DuplicatesPaneTest, RememberedResultsShowAtOnceWithoutASearch)
{
    cache.store(root.id(), {groupOf(tree, "g1", {"one/a", "two/a"})});
    cache.store(one.id(), {});
    auto pane = makePane(root, true);
    pane->appeared();
    EXPECT_EQ(pane->state(), State::Results);
    EXPECT_EQ(pane->summary(), QStringLiteral("· 1 group · 4.0 KB recoverable"));
    EXPECT_EQ(pane->confirmTitle(), QStringLiteral("Move 1 duplicate file to the Trash?"));
    pane->setRootNode(one);
    EXPECT_EQ(pane->state(), State::Empty);
    EXPECT_TRUE(finder.sinks.empty());
    EXPECT_TRUE(eventNames().empty());
}

TEST_F(DuplicatesPaneTest, AHiddenPaneWaitsAndAFolderChangeResetsIt)
{
    auto pane = makePane(root, false);
    pane->appeared();
    EXPECT_EQ(pane->state(), State::Idle);
    pane->setActive(true);
    EXPECT_EQ(pane->state(), State::Scanning);
    ASSERT_EQ(finder.sinks.size(), 1u);

    // Hidden while searching: the search goes on.
    pane->setActive(false);
    send({DuplicateScanProgress {1, 4, 0, 0}});
    EXPECT_EQ(pane->counterText(), QStringLiteral("1 / 4"));

    // A folder change while hidden: the old search is dropped, the pane waits idle.
    pane->setRootNode(one);
    EXPECT_EQ(pane->state(), State::Idle);
    EXPECT_TRUE(finder.sinks[0].isCancelled());
    send({DuplicateScanCompleted {twoGroups()}});
    EXPECT_EQ(pane->state(), State::Idle) << "a dropped search reaches the pane no more";
    EXPECT_EQ(cache.find(root.id()), nullptr);
    pane->setActive(true);
    EXPECT_EQ(pane->state(), State::Scanning);
    ASSERT_EQ(finder.roots.size(), 2u);
    EXPECT_EQ(finder.roots[1], one.id());
}

TEST_F(DuplicatesPaneTest, CancelStopsTheSearchAndStaysCancelled)
{
    auto pane = makePane(root, true);
    pane->appeared();
    pane->cancelScan();
    EXPECT_EQ(pane->state(), State::Cancelled);
    EXPECT_EQ(finder.cancels, 1);
    send({DuplicateScanCompleted {twoGroups()}});
    EXPECT_EQ(pane->state(), State::Cancelled);
    pane->setActive(false);
    pane->setActive(true);
    pane->appeared();
    EXPECT_EQ(pane->state(), State::Cancelled);
    EXPECT_EQ(finder.sinks.size(), 1u);
    EXPECT_EQ(eventNames(), (std::vector<QString> {QStringLiteral("duplicates_scan_started"),
                                                   QStringLiteral("duplicates_scan_cancelled")}));

    // A cancelled element from the finder itself ends the same way.
    pane->scan();
    send({vostrand::DuplicateScanCancelled {}});
    EXPECT_EQ(pane->state(), State::Cancelled);
    EXPECT_EQ(eventNames().back(), QStringLiteral("duplicates_scan_cancelled"));
}

TEST_F(DuplicatesPaneTest, ARemovalReportsSearchesAgainAndShowsItsBannerWithTheNewResult)
{
    settings.setTotalBytesFreed(100);
    cache.store(one.id(), {});
    auto pane = makePane(root, true);
    pane->appeared();
    send({DuplicateScanCompleted {twoGroups()}});
    pane->groups()->rowShown(1);
    pane->groups()->trash(1);
    EXPECT_TRUE(pane->isTrashing());
    pane->scan(); // disabled while removing
    EXPECT_EQ(finder.sinks.size(), 1u);

    recorder.clear();
    removals.finish(outcomeOf(1, 0, 4096));
    EXPECT_FALSE(pane->isTrashing());
    EXPECT_EQ(settings.totalBytesFreed(), 4196u);
    EXPECT_EQ(cache.size(), 0u) << "every removal empties the remembered results";
    const auto events = recorder.events();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("duplicates_trashed"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("count")).toLongLong(), 1);
    EXPECT_EQ(events[0].properties.value(QStringLiteral("succeeded")).toLongLong(), 1);
    EXPECT_EQ(events[0].properties.value(QStringLiteral("failed")).toLongLong(), 0);
    EXPECT_EQ(events[0].properties.value(QStringLiteral("bytes_freed")).toLongLong(), 4096);

    // Idle, then at once a fresh search; the banner waits for its result.
    EXPECT_EQ(pane->state(), State::Scanning);
    EXPECT_EQ(finder.sinks.size(), 2u);
    EXPECT_FALSE(pane->bannerVisible());
    send({DuplicateScanCompleted {}});
    EXPECT_EQ(pane->state(), State::Empty);
    EXPECT_TRUE(pane->bannerVisible());
    EXPECT_EQ(pane->bannerText(), QStringLiteral("Moved 1 file to the Trash."));
    EXPECT_FALSE(pane->bannerWarning());

    pane->scan(); // "Scan" clears the banner
    EXPECT_FALSE(pane->banner().has_value());
}

TEST_F(DuplicatesPaneTest, TheBulkRemovalTakesEveryCopyButTheFirstOfEachGroup)
{
    auto pane = makePane(root, true);
    pane->appeared();
    send({DuplicateScanCompleted {twoGroups()}});
    pane->trashAllExtras();
    ASSERT_EQ(removals.held.size(), 1u);
    pane->trashAllExtras(); // ignored while one runs
    EXPECT_EQ(removals.held.size(), 1u);
    recorder.clear();
    removals.finish(outcomeOf(2, 1, 8192));
    ASSERT_FALSE(recorder.events().empty());
    EXPECT_EQ(recorder.events()[0].name, QStringLiteral("duplicates_trashed_all"));
    EXPECT_EQ(recorder.events()[0].properties.value(QStringLiteral("count")).toLongLong(), 3);
    send({DuplicateScanCompleted {}});
    EXPECT_EQ(pane->bannerText(),
              QStringLiteral("Moved 2 files to the Trash · 1 couldn't be moved (in use or protected)."));
    EXPECT_TRUE(pane->bannerWarning());
}

TEST_F(DuplicatesPaneTest, ARemovalEndingAfterAFolderChangeLeavesTheNewFolderAlone)
{
    cache.store(one.id(), {groupOf(tree, "g9", {"one/d", "one/e"})});
    auto pane = makePane(root, true);
    pane->appeared();
    send({DuplicateScanCompleted {twoGroups()}});
    pane->trashAllExtras();
    pane->setRootNode(one);
    EXPECT_EQ(pane->state(), State::Idle) << "no automatic start, not even from a remembered result, while removing";
    const std::size_t searches = finder.sinks.size();

    removals.finish(outcomeOf(0, 2, 0));
    EXPECT_EQ(settings.totalBytesFreed(), 0u);
    EXPECT_FALSE(pane->banner().has_value()) << "no banner for another folder";
    EXPECT_FALSE(pane->isTrashing());
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(pane->state(), State::Scanning) << "the held-back start of the new folder happens now";
    EXPECT_EQ(finder.sinks.size(), searches + 1);
    EXPECT_EQ(finder.roots.back(), one.id());
}

TEST(DuplicatesPaneBanner, TextsForEachOutcome)
{
    const struct {
        int succeeded;
        int failed;
        const char* text;
        bool warning;
    } cases[] = {
        {1, 0, "Moved 1 file to the Trash.", false},
        {3, 0, "Moved 3 files to the Trash.", false},
        {2, 1, "Moved 2 files to the Trash · 1 couldn't be moved (in use or protected).", true},
        {0, 2, "Couldn't move 2 files to the Trash — they may be in use or protected.", true},
        {0, 1, "Couldn't move 1 file to the Trash — they may be in use or protected.", true},
    };
    for (const auto& c : cases) {
        const auto banner = DuplicatesPaneModel::summaryBanner(outcomeOf(c.succeeded, c.failed, 0));
        EXPECT_EQ(banner.text, QString::fromUtf8(c.text));
        EXPECT_EQ(banner.isWarning, c.warning);
    }
}
