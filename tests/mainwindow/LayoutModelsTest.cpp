/*
 * Checks the models behind the window's panes: the displayed folder, the toolbar, the
 * largest-items list, the scanning overlay, the status bar, the volume card and the onboarding
 * sheet. Pure functions are called with tables of cases; the fixture tests build the panes, pass
 * trees or progress through the session, and read the resulting texts and flags. Volume space is
 * read off the GUI thread, so those tests call settleVolumes() before they expect a figure. Delays
 * run on timers that a test advances by hand, which makes the exact moment of an update checkable.
 */
#include "PanesFixture.h"

#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/mainwindow/DisplayNode.h"

#include <QSignalSpy>

using namespace mwtest;

namespace {

// Walks all nodes and compares full paths. The result refers to a node inside `tree` and carries
// the tree with it. An unknown path gives a null ref, which as a selection means "nothing
// selected", so a misspelt path does not fail here.
NodeRef at(const FileTreePtr& tree, const std::string& path)
{
    for (const FileNode& node : tree->nodes()) {
        if (node.path() == path)
            return NodeRef(tree, &node);
    }
    return {};
}

// MARK: display node

TEST(DisplayNode, TheSelectionsFolderOrTheRoot)
{
    const FileTreePtr tree = makeTree("/data", {"a/b/c/deep.txt=10", "top.txt=5", "empty/"});
    const NodeRef root = NodeRef::root(tree);
    // Has the same root path and also a folder /data/a, so a comparison by path alone would
    // wrongly accept its nodes.
    const FileTreePtr other = makeTree("/data", {"a/x=1"});
    struct Case {
        const char* name;
        NodeRef selected;
        NodeRef expected;
    } cases[] = {
        {"no selection", {}, root},
        {"a folder", at(tree, "/data/a/b"), at(tree, "/data/a/b")},
        {"an empty folder", at(tree, "/data/empty"), at(tree, "/data/empty")},
        {"a file three levels down", at(tree, "/data/a/b/c/deep.txt"), at(tree, "/data/a/b/c")},
        {"a file at the top", at(tree, "/data/top.txt"), root},
        {"the root", root, root},
        {"a node of another tree", at(other, "/data/a"), root},
    };
    // A folder, even an empty one, stands for itself and a file for its parent:
    // /data/a/b/c/deep.txt gives /data/a/b/c. Anything not in the root's tree falls back to the
    // root.
    for (const Case& c : cases)
        EXPECT_EQ(displayNode(root, c.selected), c.expected) << c.name;
    // Without a root there is nothing to display, whatever is selected.
    EXPECT_TRUE(displayNode({}, at(tree, "/data/a")).isNull());
}

// MARK: collector commands and the toolbar

class LayoutCommands : public PanesTest {};

TEST_F(LayoutCommands, AddAndRemoveGoThroughTheCollectorItemsOnce)
{
    makePanes();
    const FileTreePtr tree = makeTree("/data", {"a/x=10", "b=5"});
    show(tree);
    ToolbarState& toolbar = *panes->toolbar();

    // Starts from an empty selection, whatever showing the tree has selected.
    selection().select({});
    EXPECT_FALSE(toolbar.hasSelection());
    EXPECT_EQ(toolbar.collectorTooltip(), "Select a file or folder first");
    toolbar.collectorClicked(); // disabled: nothing
    selection().addSelectedNodeToCollector();
    EXPECT_TRUE(menus.settings.collectorItems().isEmpty());

    // Forgets the events so far, so that the count of 1 below belongs to the add alone.
    menus.events.clear();
    selection().select(at(tree, "/data/a"));
    EXPECT_TRUE(toolbar.canAdd());
    EXPECT_EQ(toolbar.collectorLabel(), "Add to Collector");
    EXPECT_EQ(toolbar.collectorTooltip(), "Queue the selected item in the Collector to get space back");
    toolbar.collectorClicked();
    EXPECT_EQ(menus.settings.collectorItems(), QList<QUrl> {fileUrl("/data/a")});
    // One click gives one event, and its source tells the toolbar from other ways to add.
    ASSERT_EQ(menus.events.events().size(), 1u);
    EXPECT_EQ(menus.events.events()[0].properties.value("source").toString(), "toolbar");
    EXPECT_TRUE(selection().isSelectedNodeInCollector());
    EXPECT_EQ(toolbar.collectorLabel(), "Remove from Collector");
    EXPECT_EQ(toolbar.collectorTooltip(), "Remove the selected item from the Collector");

    selection().addSelectedNodeToCollector(); // already there: no copy, no event
    EXPECT_EQ(menus.settings.collectorItems().size(), 1);
    EXPECT_EQ(menus.events.events().size(), 1u);

    // Another path added the same item twice: remove takes every copy, keeps the rest in order.
    menus.settings.setCollectorItems({fileUrl("/data/b"), fileUrl("/data/a"), fileUrl("/data/a/"), fileUrl("/x")});
    // The selected item is in the list, so the click removes. "/data/a/" with its trailing slash
    // counts as the same item: two of the four entries go, /data/b and /x stay.
    toolbar.collectorClicked();
    EXPECT_EQ(menus.settings.collectorItems(), (QList<QUrl> {fileUrl("/data/b"), fileUrl("/x")}));
    EXPECT_FALSE(selection().isSelectedNodeInCollector());
    // Still the one event from the add: removing records none.
    EXPECT_EQ(menus.events.events().size(), 1u);
}

TEST_F(LayoutCommands, GuardedFoldersAreRefusedWithTheCollectorsNotice)
{
    makePanes();
    // The home folder of this test is not the real one, which the collector's own guard knows.
    menus.collector.setAddGuard([](const QByteArray& path) {
        // An empty string lets the path through; any text refuses it and becomes the notice shown
        // to the user.
        return path == "/" || path == "/home/user" ? QStringLiteral("This folder can't be removed.") : QString();
    });
    const FileTreePtr tree = makeTree("/", {"home/user/a=10", "srv/b=5"});
    show(tree);
    // Must exist before the first add, as a spy records only signals sent after it was connected.
    QSignalSpy refused(&menus.collector, &CollectorItems::addRefused);
    selection().select(at(tree, "/home/user"));
    selection().addSelectedNodeToCollector();
    selection().select(NodeRef::root(tree));
    selection().addSelectedNodeToCollector();
    // One signal for each refused add, though both carry the same text.
    EXPECT_EQ(refused.count(), 2);
    EXPECT_TRUE(menus.settings.collectorItems().isEmpty());
    EXPECT_EQ(panes->collector()->failureNotice(), "This folder can't be removed.");
}

TEST_F(LayoutCommands, TheBadgeAsksTheWindowOrOpensTheSettingsItself)
{
    makePanes();
    ToolbarState& toolbar = *panes->toolbar();
    EXPECT_TRUE(toolbar.granted());
    EXPECT_EQ(toolbar.badgeText(), "Full Disk Access");
    EXPECT_EQ(toolbar.badgeTooltip(),
              "Full Disk Access is allowed - every folder your account can read is included in scans");
    toolbar.badgeClicked(); // granted: nothing
    EXPECT_FALSE(sheets().showProtectedOverlay());

    // The toolbar follows the change without being rebuilt.
    setAccess(false);
    EXPECT_EQ(toolbar.badgeText(), "Allow Full Disk Access");
    EXPECT_EQ(toolbar.badgeTooltip(), "Click to allow Full Disk Access so protected folders are included");
    toolbar.badgeClicked();
    EXPECT_TRUE(sheets().showProtectedOverlay());
    EXPECT_FALSE(sheets().protectedOverlayLabel().has_value()); // the general headline
    // Closed here so that the last check of this test can tell whether the next click opened it
    // again.
    sheets().dismissProtectedOverlay();

    // Without the window's action the badge starts watching for the grant itself.
    toolbar.setOnRequestFDA({});
    // With an empty callback the click has no window to ask, so it goes to the permissions object
    // directly.
    toolbar.badgeClicked();
    EXPECT_TRUE(permissions->isMonitoring());
    EXPECT_FALSE(sheets().showProtectedOverlay());
}

// MARK: largest-items list

class ListPane : public PanesTest {};

TEST_F(ListPane, HiddenItCatchesUpAMomentLaterShownAtOnce)
{
    using namespace std::chrono_literals;
    constexpr auto delay = MainWindowPanes::kHiddenListDelay;
    makePanes();
    const FileTreePtr first = makeTree("/data", {"a/x.txt=10", "b/y.txt=5"});
    show(first);
    LargestItemsModel& list = *panes->largestItems();
    // The treemap shows: the handover of the tree makes no rows for the list.
    EXPECT_TRUE(list.rootNode().isNull());
    // Stops one millisecond short of the delay; the next step of 1 ms completes it.
    timers.advance(delay - 1ms);
    EXPECT_TRUE(list.rootNode().isNull());
    timers.advance(1ms);
    EXPECT_EQ(list.rootNode(), selection().displayNode());

    // Hidden, a run of changes is followed once, after the last.
    selection().select(at(first, "/data/a/x.txt"));
    timers.advance(delay / 2);
    selection().select(at(first, "/data/b/y.txt"));
    timers.advance(delay / 2);
    // A full delay has passed since the first selection but only half of one since the second, and
    // each change restarts the wait. The list therefore still shows the root.
    EXPECT_EQ(list.rootNode(), NodeRef::root(first));
    timers.advance(delay / 2);
    // One full delay after the second selection. The list goes straight to the folder of y.txt and
    // never shows /data/a in between.
    EXPECT_EQ(list.rootNode(), at(first, "/data/b"));

    // Shown, it follows at once, also a change still waiting from when it was hidden.
    selection().select(at(first, "/data/a/x.txt"));
    // Switching to the list applies the waiting change at once; no timer is advanced between this
    // line and the check.
    settings->setViewMode(ViewMode::List);
    EXPECT_EQ(list.rootNode(), at(first, "/data/a"));
    const FileTreePtr second = makeTree("/data", {"c/z.txt=7"});
    show(second);
    EXPECT_EQ(list.rootNode(), selection().displayNode());
    EXPECT_EQ(list.rootNode().tree(), second);
    // Lets any wait left over from the hidden time run out: it must not bring the older tree back.
    timers.advance(delay * 2);
    EXPECT_EQ(list.rootNode().tree(), second);

    // Hidden again, a new tree replaces the old one in the list a moment later.
    settings->setViewMode(ViewMode::Sunburst);
    const FileTreePtr third = makeTree("/data", {"d/w.txt=3"});
    show(third);
    // Hidden, the list keeps the previous tree until the delay has passed.
    EXPECT_EQ(list.rootNode().tree(), second);
    timers.advance(delay);
    EXPECT_EQ(list.rootNode(), selection().displayNode());
    EXPECT_EQ(list.rootNode().tree(), third);
}

// MARK: scanning overlay

TEST(ScanOverlay, FiguresFollowProgressAndCapacity)
{
    // A fixed start: the current time is passed in as start + elapsed, so no figure depends on the
    // real clock.
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
    auto progress = [&](std::int64_t files, std::int64_t folders, std::uint64_t bytes, std::string path) {
        ScanProgress p;
        p.filesScanned = files;
        p.foldersScanned = folders;
        p.bytesScanned = bytes;
        p.currentPath = std::move(path);
        p.startTime = start;
        return p;
    };
    // The locale is passed explicitly, so the expected texts hold on a machine with other regional
    // settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QByteArray home = "/home/al";
    using namespace std::chrono_literals;
    // With a capacity above 0 the big figure is a percentage, otherwise the count of files plus
    // folders: 12,000 + 345 = 12,345. The speed is that count per second, rounded down: 999 / 11 s
    // = 90.8 gives "~90/s". The caption turns to "building tree..." strictly above 95 % (951 of
    // 1000, still shown as "95%") or when the speed is low after more than 10 s.
    struct Case {
        const char* name;
        ScanProgress progress;
        std::optional<std::uint64_t> capacity;
        std::chrono::system_clock::duration elapsed;
        QString big, caption, speed, path;
    } cases[] = {
        {"first value of a full-drive scan", progress(0, 0, 0, "/"), 1000, 0s, "0%", "scanning", "~0/s", "/"},
        {"no capacity counts items", progress(12'000, 345, 10, "/x"), std::nullopt, 2s, "12,345", "items found",
         "~6,172/s", "/x"},
        {"capacity 0 counts items", progress(1, 1, 10, ""), 0, 1s, "2", "items found", "~2/s", ""},
        {"above 100 % stays at 100", progress(10, 1, 5000, "/a"), 1000, 1s, "100%", "building tree...", "~11/s",
         "/a"},
        {"just above 95 %", progress(10, 0, 951, "/a"), 1000, 1s, "95%", "building tree...", "~10/s", "/a"},
        {"exactly 95 %", progress(10, 0, 950, "/a"), 1000, 1s, "95%", "scanning", "~10/s", "/a"},
        {"slow after 10 s", progress(999, 0, 1, "/a"), 1'000'000, 11s, "0%", "building tree...", "~90/s", "/a"},
        {"slow at exactly 10 s", progress(10, 0, 1, "/a"), 1'000'000, 10s, "0%", "scanning", "~1/s", "/a"},
        {"fast after 10 s", progress(5000, 0, 1, "/a"), 1'000'000, 20s, "0%", "scanning", "~250/s", "/a"},
        {"elapsed 0: speed 0", progress(50, 0, 1, "/a"), 1000, 0s, "0%", "scanning", "~0/s", "/a"},
        {"home becomes ~", progress(1, 0, 1, "/home/al/docs/x"), std::nullopt, 1s, "1", "items found", "~1/s",
         "~/docs/x"},
        {"home itself", progress(1, 0, 1, "/home/al"), std::nullopt, 1s, "1", "items found", "~1/s", "~"},
        {"a longer name is not under home", progress(1, 0, 1, "/home/alice/x"), std::nullopt, 1s, "1",
         "items found", "~1/s", "/home/alice/x"},
    };
    for (const Case& c : cases) {
        // The third argument plays the part of the current time.
        const auto figures = ScanOverlayFigures::compute(c.progress, c.capacity, start + c.elapsed, home, english);
        EXPECT_EQ(figures.bigFigure, c.big) << c.name;
        EXPECT_EQ(figures.phaseCaption, c.caption) << c.name;
        EXPECT_EQ(figures.speedText, c.speed) << c.name;
        EXPECT_EQ(figures.pathText, c.path) << c.name;
    }
    // Now equals the start here, as only the counts and the size matter: 1536 / 1024 gives "1.5
    // KB".
    const auto big = ScanOverlayFigures::compute(progress(1'234'567, 8'901, 1536, "/"), std::nullopt, start, home,
                                                 english);
    EXPECT_EQ(big.filesText, "1,234,567");
    EXPECT_EQ(big.foldersText, "8,901");
    EXPECT_EQ(big.sizeText, "1.5 KB");
    const auto german = ScanOverlayFigures::compute(progress(12'000, 345, 0, "/"), std::nullopt, start, home,
                                                    QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(german.bigFigure, "12.345"); // grouped counts follow the locale
}

class OverlayCapacity : public PanesTest {};

TEST_F(OverlayCapacity, ReadOncePerScanOffTheGuiThread)
{
    // Available space first, then the total. The overlay measures against the total of 1000.
    volumes.spaces["/data"] = {500, 1000};
    // The onboarding mode starts no scan by itself, so the one requested next is the only one that
    // can cause a read.
    makePanes(ReviewLaunchMode::Onboarding);
    session().requestScan(fileUrl("/data"));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_FALSE(panes->overlay()->hasPercent()); // until the answer comes
    settleVolumes();
    EXPECT_TRUE(panes->overlay()->hasPercent());
    // Five progress values, each handed through the pump separately, to show that a new value does
    // not read the volume again.
    for (int i = 1; i <= 5; ++i) {
        ScanProgress p = progress("/data/x", i);
        p.startTime = clock.now();
        p.bytesScanned = static_cast<std::uint64_t>(i) * 100;
        lastCall().sink.send(p);
        settle();
        timers.advance(ScanUpdatePump::kProgressInterval); // progress goes to the window once per interval
    }
    settleVolumes();
    // The last value carries 5 * 100 = 500 bytes of 1000.
    EXPECT_EQ(panes->overlay()->bigFigure(), "50%");
    EXPECT_EQ(std::count(volumes.asked.begin(), volumes.asked.end(), "/data"), 1);
}

// MARK: status bar

TEST(StatusBarTexts, NumbersAndTimes)
{
    // Seconds are rounded to one decimal and never turned into minutes, so 59.96 becomes "60.0s"
    // and 125 stays "125.0s".
    EXPECT_EQ(StatusBarModel::elapsedText(3.04), "3.0s");
    EXPECT_EQ(StatusBarModel::elapsedText(59.96), "60.0s");
    EXPECT_EQ(StatusBarModel::elapsedText(125), "125.0s");
    // No digit grouping here, unlike the counts in the scanning overlay.
    EXPECT_EQ(StatusBarModel::integerText(1234567), "1234567");
    EXPECT_EQ(StatusBarModel::integerText(-3), "-3");
    const std::uint64_t gb = 1024ull * 1024 * 1024;
    // 120 GB of 500 GB are available, so 380 are used: 380 / 500 = 76 %.
    auto capacity = StatusBarModel::capacity({static_cast<std::int64_t>(120 * gb), static_cast<std::int64_t>(500 * gb)});
    ASSERT_TRUE(capacity);
    EXPECT_EQ(capacity->formatted, "500.0 GB");
    EXPECT_EQ(capacity->percentUsed, 76);
    // A total of 0 gives no capacity, which also avoids dividing by it.
    EXPECT_FALSE(StatusBarModel::capacity({0, 0}));
    // The same count gets two explanations: without access the access is to blame, with access the
    // individual files are.
    EXPECT_EQ(StatusBarModel::skippedTooltip(12, false),
              "12 items were skipped because Full Disk Access is off. Click to allow access.");
    EXPECT_EQ(StatusBarModel::skippedTooltip(12, true),
              "12 items couldn't be read (permission errors on individual files).");
}

class StatusBar : public PanesTest {};

TEST_F(StatusBar, SummarisesTheTreeWithItsVolumeOnceKnown)
{
    const std::uint64_t gb = 1024ull * 1024 * 1024;
    volumes.spaces["/data"] = {static_cast<std::int64_t>(120 * gb), static_cast<std::int64_t>(500 * gb)};
    makePanes(ReviewLaunchMode::Onboarding);
    StatusBarModel& bar = *panes->statusBar();
    EXPECT_EQ(bar.statusText(), "Ready to scan");
    EXPECT_FALSE(bar.hasRoot());

    session().requestScan(fileUrl("/data"));
    ASSERT_TRUE(waitForCalls(1));
    // The final 3 is the number of skipped items, which the bar shows after the scan.
    ScanProgress p = progress("/data/a", 7, 3);
    p.startTime = clock.now();
    lastCall().sink.send(p);
    settle();
    EXPECT_EQ(bar.statusText(), "Scanning... 8 items");
    EXPECT_TRUE(bar.statusIsScanning());
    // This is the time the scan is seen to take: 3.04 s, shown as "3.0s".
    clock.advance(std::chrono::milliseconds(3040));
    settleVolumes(); // the overlay's read
    // Volume reads need this mutex. Holding it keeps the answer back, so the bar can be checked in
    // the state between the finished scan and the known capacity.
    std::unique_lock held(volumes.gate); // the volume does not answer yet
    lastCall().sink.finish(ScanCompleted {makeTree("/data", {"a/x=10", "b=5"})});
    settle();
    EXPECT_TRUE(bar.hasRoot());
    // x and b are the two files and a is the one folder; the root itself is not counted. The size
    // is 10 + 5 = 15 bytes.
    EXPECT_EQ(bar.filesText(), "2");
    EXPECT_EQ(bar.foldersText(), "1");
    EXPECT_EQ(bar.sizeText(), "15 B");
    EXPECT_FALSE(bar.hasCapacity()); // hidden until the read answers
    // Has to come before settleVolumes(), which waits for the reads and could not finish while the
    // gate is held.
    held.unlock();
    settleVolumes();
    EXPECT_EQ(bar.capacityText(), "500.0 GB");
    EXPECT_EQ(bar.percentUsedText(), "(76%)");
    EXPECT_EQ(bar.elapsedText(), "3.0s");
    EXPECT_TRUE(bar.showSkipped());
    EXPECT_EQ(bar.skippedCountText(), "3");
    EXPECT_EQ(bar.skippedText(), "items skipped");
    bar.skippedClicked(); // with access: nothing
    EXPECT_FALSE(sheets().showProtectedOverlay());

    // Only the access changes, not the scan: the same three items now count as hidden, and the
    // click gains an effect.
    setAccess(false);
    EXPECT_EQ(bar.skippedText(), "items hidden - allow access");
    bar.skippedClicked();
    EXPECT_TRUE(sheets().showProtectedOverlay());
    EXPECT_EQ(sheets().protectedOverlayLabel(), std::optional<QString>("protected folders"));

    // A rescan over the shown tree: the old summary stays, the time runs from the new start.
    setAccess(true);
    session().rescan();
    ASSERT_TRUE(waitForCalls(2));
    // These two seconds pass before the progress value is made, so they must not show up in the
    // elapsed time.
    clock.advance(std::chrono::seconds(2));
    lastCall().sink.send(progress("/data/a", 1));
    settle();
    EXPECT_EQ(bar.filesText(), "2");
    EXPECT_EQ(bar.elapsedText(), "0.0s"); // the progress value's start is now
}

TEST_F(StatusBar, TheCapacityComesFromTheNearestAncestorThatAnswers)
{
    // Only "/" answers, so the walk has to climb all the way up from the scanned folder. 10 of 100
    // bytes are available, which gives 90 % used.
    volumes.spaces["/"] = {10, 100};
    makePanes(ReviewLaunchMode::Onboarding);
    session().requestScan(fileUrl("/gone/deeper/root"));
    ASSERT_TRUE(waitForCalls(1));
    settleVolumes(); // the overlay's read of the target, before the status bar's walk
    lastCall().sink.finish(ScanCompleted {makeTree("/gone/deeper/root", {"a=1"})});
    settle();
    settleVolumes();
    EXPECT_EQ(panes->statusBar()->capacityText(), "100 B");
    EXPECT_EQ(panes->statusBar()->percentUsedText(), "(90%)");
    // The overlay read the scan's target once; the status bar walked up from the root.
    const std::vector<std::string> walk {"/gone/deeper/root", "/gone/deeper", "/gone", "/"};
    // The overlay's own read comes earlier in the list, so the walk is compared with the last four
    // entries. This check keeps end() - 4 from pointing before the beginning.
    ASSERT_GE(volumes.asked.size(), walk.size());
    EXPECT_TRUE(std::equal(walk.begin(), walk.end(), volumes.asked.end() - 4));
}

TEST(NearestVolumeSpace, StopsAtTheRootAndOnAPathWithoutParent)
{
    std::vector<std::string> asked;
    auto reader = [&](const std::string& path) -> std::optional<platform::VolumeSpace> {
        // Records each path and answers nothing, which forces the walk to its very end.
        asked.push_back(path);
        return std::nullopt;
    };
    EXPECT_FALSE(nearestVolumeSpace("relative/name", reader));
    // A relative path runs out of parents at "relative"; "/" is then tried as the last resort.
    EXPECT_EQ(asked, (std::vector<std::string> {"relative/name", "relative", "/"}));
    asked.clear();
    EXPECT_FALSE(nearestVolumeSpace("//", reader));
    // "//" leads to "/" and the walk stops there, without asking for the root twice or looping on
    // it.
    EXPECT_EQ(asked, (std::vector<std::string> {"//", "/"}));
    auto zero = [](const std::string&) { return std::optional<platform::VolumeSpace>({0, 0}); };
    EXPECT_FALSE(nearestVolumeSpace("/a", zero)); // a total of 0 answers nothing
}

// MARK: empty state

TEST(VolumeCard, UsageBandsAndTexts)
{
    // The fraction is cut and not rounded, so 0.999 reads "99% used" and a nearly full disk is not
    // called full. 0.9 already belongs to the orange band and 0.95 to the red one.
    struct Case {
        double fraction;
        VolumeInfo::UsageBand band;
        const char* text;
    } cases[] = {
        {0.0, VolumeInfo::UsageBand::Accent, "0% used"},
        {0.75, VolumeInfo::UsageBand::Accent, "75% used"},
        {0.9, VolumeInfo::UsageBand::Orange, "90% used"},
        {0.95, VolumeInfo::UsageBand::Red, "95% used"},
        {0.999, VolumeInfo::UsageBand::Red, "99% used"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeInfo::bandFor(c.fraction), c.band) << c.fraction;
        EXPECT_EQ(VolumeInfo::percentText(c.fraction), c.text) << c.fraction;
    }
    // 500 of 2000 bytes are available: 1500 used, a fraction of 0.75.
    const auto info = VolumeInfo::make(platform::VolumeSpace {500, 2000}, "Data");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->used, 1500u);
    EXPECT_DOUBLE_EQ(info->percentUsed, 0.75);
    EXPECT_FALSE(VolumeInfo::make(std::nullopt, "x"));
    EXPECT_FALSE(VolumeInfo::make(platform::VolumeSpace {0, 0}, "x"));
    EXPECT_FALSE(VolumeInfo::make(platform::VolumeSpace {3000, 2000}, "x")); // more available than total
    // A negative value has to be refused before the unsigned subtraction, where it would become a
    // huge number.
    EXPECT_FALSE(VolumeInfo::make(platform::VolumeSpace {-1, 2000}, "x"));
}

class VolumeCardRead : public PanesTest {};

TEST_F(VolumeCardRead, ReadsOnRefreshOnlyAndFormatsInStepsOf1024)
{
    volumes.spaces["/"] = {512, 2048};
    makePanes(ReviewLaunchMode::Onboarding);
    VolumeInfo& card = *panes->volumeInfo();
    // Lets any read started by building the panes come through, so the empty list below shows that
    // there was none.
    settleVolumes();
    EXPECT_FALSE(card.available()); // nothing read until the empty state asks
    EXPECT_TRUE(volumes.asked.empty());
    card.refresh();
    settleVolumes();
    ASSERT_TRUE(card.available());
    EXPECT_EQ(card.name(), "System Disk");
    // 2048 - 512 = 1536 bytes, which is 1.5 KB and 75 % of the total.
    EXPECT_EQ(card.usedText(), "1.5 KB");
    EXPECT_EQ(card.availableText(), "512 B");
    EXPECT_EQ(card.totalText(), "2.0 KB");
    EXPECT_EQ(card.percentText(), "75% used");

    // From now on the reader has no answer for "/", as for a volume that can't be read.
    volumes.spaces.erase("/");
    card.refresh();
    settleVolumes();
    EXPECT_FALSE(card.available()); // unreadable: the card goes
}

// MARK: onboarding sheet and launch modes

class Onboarding : public PanesTest {};

TEST_F(Onboarding, ModesAgainstOnboardingDoneOrNot)
{
    // The onboarding sheet shows when onboarding is not done or the mode asks for it. The auto
    // scan, and in Permissions mode the access sheet, start at launch only when that sheet is not
    // up. The sheet may be closed without completing it in every mode but None.
    struct Case {
        ReviewLaunchMode mode;
        bool done;
        bool sheetAtLaunch;
        bool autoScanAtLaunch;
        bool accessSheetAtLaunch;
        bool closable;
    } cases[] = {
        {ReviewLaunchMode::None, false, true, false, false, false},
        {ReviewLaunchMode::None, true, false, true, false, false},
        {ReviewLaunchMode::Onboarding, false, true, false, false, true},
        {ReviewLaunchMode::Onboarding, true, true, false, false, true},
        {ReviewLaunchMode::Permissions, false, true, false, false, true},
        {ReviewLaunchMode::Permissions, true, false, true, true, true},
        {ReviewLaunchMode::Settings, false, true, false, false, true},
        {ReviewLaunchMode::Settings, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(int(c.mode)) + (c.done ? " done" : " not done");
        // Stored before the panes are built, so that the settings agree with the sheet flag
        // computed from the same value.
        settings->setHasCompletedOnboarding(c.done);
        makePanes(c.mode, ReviewLaunchModes::initialShowOnboarding(c.mode, c.done));
        sheets().windowShown();
        EXPECT_EQ(sheets().showOnboarding(), c.sheetAtLaunch) << name;
        EXPECT_EQ(sheets().didAutoStartScan(), c.autoScanAtLaunch) << name;
        EXPECT_EQ(sheets().showProtectedOverlay(), c.accessSheetAtLaunch) << name;
        EXPECT_EQ(sheets().onboardingClosable(), c.closable) << name;
        if (!c.sheetAtLaunch)
            continue;

        // The return value tells whether the sheet really closed; in None mode the request is
        // refused.
        EXPECT_EQ(sheets().closeOnboarding(), c.closable) << name;
        if (c.closable) {
            EXPECT_FALSE(sheets().didAutoStartScan()) << name; // closing is no completion
            // In Permissions mode the access sheet was waiting for the onboarding sheet to go, and
            // closing is enough to bring it up.
            EXPECT_EQ(sheets().showProtectedOverlay(), c.mode == ReviewLaunchMode::Permissions) << name;
            EXPECT_EQ(settings->hasCompletedOnboarding(), c.done) << name;
            continue;
        }
        EXPECT_TRUE(sheets().showOnboarding()) << name;
        // Only the row with None and onboarding not done gets here: completing is its one way out,
        // and it stores the flag and starts the scan.
        sheets().completeOnboarding();
        EXPECT_FALSE(sheets().showOnboarding()) << name;
        EXPECT_TRUE(settings->hasCompletedOnboarding()) << name;
        EXPECT_TRUE(sheets().didAutoStartScan()) << name;
        // Lets the work begun by the auto scan run before the next round builds new panes.
        settle();
    }
}

TEST_F(Onboarding, ReviewCompletionsScanButNeverMarkOnboardingDone)
{
    for (ReviewLaunchMode mode : {ReviewLaunchMode::Onboarding, ReviewLaunchMode::Permissions}) {
        settings->setHasCompletedOnboarding(false);
        // The sheet is requested directly, without initialShowOnboarding(), since only the
        // completion matters here.
        makePanes(mode, true);
        sheets().windowShown();
        sheets().completeOnboarding();
        // A completion in a review mode still starts the scan but leaves the stored flag alone, so
        // a normal launch later shows the sheet again.
        EXPECT_FALSE(settings->hasCompletedOnboarding());
        EXPECT_EQ(sheets().didAutoStartScan(), true);
        // Permissions review: the Full Disk Access sheet follows the onboarding sheet, never beside it.
        EXPECT_EQ(sheets().showProtectedOverlay(), mode == ReviewLaunchMode::Permissions);
        sheets().completeOnboarding(); // a second completion does nothing more
        settle();
    }
}

TEST_F(Onboarding, WithoutAnAccountTheSheetNeverShows)
{
    // The last argument says whether accounts are enabled. False outweighs both reasons to show
    // the sheet: onboarding not done, and a mode that asks for it.
    EXPECT_FALSE(ReviewLaunchModes::initialShowOnboarding(ReviewLaunchMode::None, false, false));
    EXPECT_FALSE(ReviewLaunchModes::initialShowOnboarding(ReviewLaunchMode::Onboarding, true, false));
    MainWindowServices s = services();
    s.accountEnabled = false;
    // Built by hand because the services have to be changed first. The controller is told to show
    // the sheet, yet the disabled account wins, both now and after windowShown().
    controller = std::make_unique<MainWindowController>(std::move(s), ReviewLaunchMode::Onboarding, true);
    EXPECT_FALSE(sheets().showOnboarding());
    sheets().windowShown();
    EXPECT_FALSE(sheets().showOnboarding());
}

} // namespace
