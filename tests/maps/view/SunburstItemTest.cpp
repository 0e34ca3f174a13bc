// The sunburst item's relayout rule, clicks and hover, driven through a runner whose layout jobs the test runs by
// hand.
#include "ManualTaskRunner.h"
#include "MapViewFixtures.h"

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/core/FileManagerReveal.h"
#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/maps/view/ChartInteraction.h"
#include "Vostrand/maps/view/SunburstItem.h"
#include "support/TempTree.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vostrand;
using namespace mapviewtest;

namespace {

// Reports success without opening anything, so no test starts a file manager.
struct NoOpener final : UrlOpener {
    bool openUrl(const QUrl&) override { return true; }
};

// Layout jobs wait in the runner until a test runs them, so each state between request and result
// can be checked. Requests from clicks and hovering are only recorded here, not answered, which
// lets the tests show that the item does not change its own selection.
class SunburstItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        item.setTaskRunner(runner);
        item.setSize(QSizeF(400, 400));
        QObject::connect(&item, &MapItem::selectRequested,
                         [this](const NodeRef& node) { selectRequests.push_back(node); });
        QObject::connect(&item, &MapItem::hoverRequested,
                         [this](const NodeRef& node) { hoverRequests.push_back(node); });
    }

    // What input last asked the owner to select or hover (null when it asked for none).
    NodeRef lastSelectRequest() const { return selectRequests.empty() ? NodeRef() : selectRequests.back(); }
    NodeRef lastHoverRequest() const { return hoverRequests.empty() ? NodeRef() : hoverRequests.back(); }

    // Plays the part of the QML engine for an item created in C++. The cast is needed because
    // QQuickItem makes these two calls protected, while they are public in QQmlParserStatus.
    void comeOnScreen(const NodeRef& root)
    {
        item.setRoot(root);
        auto& status = static_cast<QQmlParserStatus&>(item);
        status.classBegin();
        status.componentComplete();
    }

    // The canvas point in the middle of a node's segment.
    QPointF middleOf(const FileNode& node) const
    {
        for (const SunburstSegment& s : item.segments()) {
            if (s.nodeID == node.id()) {
                // Segment angles run clockwise from 12 o'clock, whereas cos and sin on a canvas
                // with y pointing down start at 3 o'clock, hence the quarter turn. A middle angle
                // of 0 gives cos 0 and sin -1, a point straight above the centre.
                const double mid = (s.startAngle + s.endAngle) / 2 - std::numbers::pi / 2;
                const double r = (s.innerRadius + s.outerRadius) / 2;
                return {item.geometry()->center.x + r * std::cos(mid), item.geometry()->center.y + r * std::sin(mid)};
            }
        }
        // Marks the test as failed but lets it go on with the point (0, 0).
        ADD_FAILURE() << "no segment for " << node.name();
        return {};
    }

    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    SunburstItem item;
    std::vector<NodeRef> selectRequests;
    std::vector<NodeRef> hoverRequests;
    FileTreePtr tree = smallTree();
    // A reference into tree, so it has to be declared after it.
    const FileNode& docs = child(tree->root(), "docs");
};

TEST_F(SunburstItemTest, FirstAppearanceShowsTheOverlayUntilApplied)
{
    comeOnScreen(NodeRef::root(tree));
    // Setting size and root and completing the item add up to a single run.
    EXPECT_EQ(runner->started(), 1);
    EXPECT_TRUE(item.isLayingOut());
    EXPECT_FALSE(item.hasSegments());
    runner->runAll();
    EXPECT_FALSE(item.isLayingOut());
    EXPECT_TRUE(item.hasSegments());
    ASSERT_TRUE(item.geometry());
    EXPECT_DOUBLE_EQ(item.geometry()->center.x, 200);
}

TEST_F(SunburstItemTest, RootChangeRequestsTwoRunsAndAppliesOnlyTheSecond)
{
    comeOnScreen(NodeRef::root(tree));
    runner->runAll();
    // Three children of the root and the three files inside docs and music.
    EXPECT_EQ(item.segments().size(), 6u);
    item.setRoot(NodeRef(tree, &docs));
    // One run from the first appearance plus two for the new root. The result of the first of the
    // two is discarded, so the overlay stays until the second is applied.
    EXPECT_EQ(runner->started(), 3);
    runner->runNext();
    EXPECT_TRUE(item.isLayingOut());
    EXPECT_EQ(item.segments().size(), 6u) << "the old chart stays until the second run lands";
    runner->runNext();
    EXPECT_FALSE(item.isLayingOut());
    // The two files of docs.
    EXPECT_EQ(item.segments().size(), 2u);
}

TEST_F(SunburstItemTest, RepeatedResizesApplyTheLast)
{
    comeOnScreen(NodeRef::root(tree));
    runner->runAll();
    item.setSize(QSizeF(500, 400));
    item.setSize(QSizeF(600, 400));
    item.setSize(QSizeF(700, 400));
    // Each resize starts its own run, 1 + 3. All of them finish, but only the one for the latest
    // size may be applied, which puts the centre at 700 / 2 = 350.
    EXPECT_EQ(runner->started(), 4);
    runner->runAll();
    EXPECT_DOUBLE_EQ(item.geometry()->center.x, 350);
}

TEST_F(SunburstItemTest, SameRootAndSizeLayOutNothingAndOnlyRepaintOtherwise)
{
    comeOnScreen(NodeRef::root(tree));
    runner->runAll();
    // A root ref with the same id (the ref of another holder) finds the applied layout unchanged.
    item.setRoot(NodeRef(tree, 0u));
    // Selection, hover, filter and colours change how segments look, not where they lie, so the
    // run count stays at 1.
    item.setSelectedNode(NodeRef(tree, &docs));
    item.setHoveredNode(NodeRef(tree, &docs));
    item.setFilterText(QStringLiteral("doc"));
    item.setColorMode(ColorMode::Extension);
    EXPECT_EQ(runner->started(), 1);
    EXPECT_FALSE(item.isLayingOut());
}

TEST_F(SunburstItemTest, GoingBackUpWhileTheDrillInRunsKeepsTheChartOfTheShownFolder)
{
    comeOnScreen(NodeRef::root(tree));
    runner->runAll();
    item.setRoot(NodeRef(tree, &docs)); // drill in: two runs in flight
    item.setRoot(NodeRef::root(tree));  // back up before they land: the applied chart is the root's again
    // The applied layout already matches the root, so the overlay goes at once, without waiting
    // for the two jobs that are still queued.
    EXPECT_FALSE(item.isLayingOut());
    const std::size_t shown = item.segments().size();
    runner->runAll();
    EXPECT_EQ(item.segments().size(), shown) << "the overtaken chart of docs must not be applied";
    // photo.jpg lies outside docs, so finding it proves that the chart on show is the root's.
    EXPECT_TRUE(item.nodeAt(middleOf(child(tree->root(), "photo.jpg"))).node());
}

TEST_F(SunburstItemTest, ZeroWidthEmptiesTheChartAndComesBack)
{
    comeOnScreen(NodeRef::root(tree));
    runner->runAll();
    item.setWidth(500); // in flight
    // An empty canvas clears the chart immediately and starts no run; it also makes the run for
    // 500 outdated.
    item.setWidth(0);
    EXPECT_FALSE(item.geometry());
    EXPECT_FALSE(item.hasSegments());
    EXPECT_FALSE(item.isLayingOut());
    runner->runAll();
    EXPECT_FALSE(item.geometry()) << "the run for 500 was overtaken by the empty canvas";

    item.setWidth(400);
    // Runs so far are 400, 500 and now 400 again. Emptying the chart also forgot the applied
    // layout, so returning to its size cannot reuse it.
    EXPECT_EQ(runner->started(), 3) << "the earlier size is laid out again";
    runner->runAll();
    EXPECT_TRUE(item.hasSegments());
}

TEST_F(SunburstItemTest, ClicksAndHover)
{
    comeOnScreen(NodeRef(tree, &docs));
    runner->runAll();
    // A copy, so the points below stay the same whatever the item does next.
    const SunburstGeometry g = *item.geometry();
    const QPointF center(g.center.x, g.center.y);

    item.handleClick(center);
    EXPECT_EQ(lastSelectRequest(), NodeRef::root(tree)) << "the disc of a folder selects its parent";

    const FileNode& report = child(docs, "report.pdf");
    // Exactly on the disc's edge (as exactly as doubles allow): the segment test, not the disc.
    QPointF edge = center + QPointF(0, -g.centerRadius);
    // Rounding can leave the computed distance a hair below the radius, which would still count as
    // the disc. Stepping to the next double towards -1 moves the point upwards, away from the
    // centre, until it is no longer inside.
    while (std::hypot(edge.x() - g.center.x, edge.y() - g.center.y) < g.centerRadius)
        edge.setY(std::nextafter(edge.y(), -1.0));
    // Report has 400 of the 600 bytes, about 240 degrees clockwise from 9 o'clock, so its segment
    // passes over 12 o'clock, where this point lies.
    item.handleClick(edge);
    EXPECT_EQ(lastSelectRequest(), NodeRef(tree, &report)) << "ring 0 runs clockwise from 9 o'clock, the largest child first";

    item.handleClick(middleOf(report));
    ASSERT_EQ(selectRequests.size(), 3u);
    EXPECT_EQ(lastSelectRequest(), NodeRef(tree, &report));

    // Docs holds only files, so its chart has just ring 0, while 2.5 ring widths beyond the disc
    // is the middle of ring 2. Neither this click nor the next may add a request.
    item.handleClick(center + QPointF(0, g.centerRadius + 2.5 * g.ringWidth)); // ring 2: nothing there
    item.handleClick(QPointF(2, 2));                                            // outside the rings
    EXPECT_EQ(selectRequests.size(), 3u);

    item.handleHover(middleOf(report));
    EXPECT_EQ(lastHoverRequest(), NodeRef(tree, &report));
    item.handleHover(center);
    ASSERT_EQ(hoverRequests.size(), 2u);
    EXPECT_TRUE(lastHoverRequest().isNull()) << "nothing is hovered over the disc";
    item.handleHover(middleOf(report));
    // No position means that the pointer has left the map, which must clear the hover just as the
    // disc does.
    item.handleHover(std::nullopt);
    ASSERT_EQ(hoverRequests.size(), 4u);
    EXPECT_TRUE(lastHoverRequest().isNull());
    // The owner answers; the map never selects or hovers by itself.
    EXPECT_TRUE(item.selectedNode().isNull());
    EXPECT_TRUE(item.hoveredNode().isNull());

    // The scan root's disc leads nowhere.
    item.setRoot(NodeRef::root(tree));
    runner->runAll();
    item.handleClick(center);
    // Still the three requests from before: the scan root has no parent to select.
    EXPECT_EQ(selectRequests.size(), 3u);
}

TEST_F(SunburstItemTest, RightClickSelectsThenShowsTheMenuButNotOnTheDisc)
{
    testsupport::TempTree temp;
    // Settings live in the temporary directory, so the test leaves the user's own file alone.
    AppSettings settings {QString::fromStdString(temp.path("settings.json"))};
    CollectorItems collector {settings};
    NoOpener opener;
    // Names a D-Bus connection that was not opened, so nothing reaches a real session bus.
    FileManagerReveal reveal {opener, QDBusConnection(QStringLiteral("no-bus"))};
    Clipboard clipboard;
    PreviewPresenter preview;
    ItemMenu menu {{preview, reveal, collector, clipboard}};
    ChartInteraction layer;
    item.setInteraction(&layer);
    item.setItemMenu(&menu);
    comeOnScreen(NodeRef::root(tree));
    runner->runAll();

    // The disc is no node to act on: no selection is requested and the menu stays empty.
    layer.presentMenu(QPointF(item.geometry()->center.x, item.geometry()->center.y));
    EXPECT_TRUE(selectRequests.empty());
    EXPECT_EQ(layer.menuModel()->count(), 0);

    layer.presentMenu(middleOf(docs));
    // Exactly one request, for the node under the pointer, so that the menu and the selection
    // refer to the same item.
    ASSERT_EQ(selectRequests.size(), 1u);
    EXPECT_EQ(lastSelectRequest(), NodeRef(tree, &docs));
    // Fatal, because reading the title of row 0 needs at least one row.
    ASSERT_GT(layer.menuModel()->count(), 0);
    EXPECT_EQ(layer.menuModel()->title(0), QStringLiteral("Preview"));
}

} // namespace
