// The treemap item's relayout rule, driven through a runner whose layout jobs the test runs by hand.
#include "ManualTaskRunner.h"
#include "MapViewFixtures.h"

#include "Vostrand/maps/view/TreemapItem.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace vostrand;
using namespace mapviewtest;

namespace {

// Tests when the treemap item asks for a layout and which result it accepts. The runner holds
// every job until a test calls runNext() or runAll(), so the state between request and result can
// be examined at leisure. SetUp() hands over the runner and a size of 400 by 300, comeOnScreen()
// sets the tree and completes the item, and from then on started() tells how many runs were
// requested. A result that was overtaken by a later change must leave the applied tiles and their
// node index alone.
class TreemapItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before there is a tree, so that even the first layout goes through the manual
        // runner.
        item.setTaskRunner(runner);
        item.setSize(QSizeF(400, 300));
    }

    void comeOnScreen(const FileTreePtr& tree)
    {
        // Setting the root before completion must not cost a run of its own: the first test
        // expects one run for both steps together.
        item.setScanRoot(NodeRef::root(tree));
        // As the QML engine finishes creating the item.
        auto& status = static_cast<QQmlParserStatus&>(item);
        // Called through the interface because QQuickItem declares these two functions protected.
        status.classBegin();
        status.componentComplete();
    }

    // The canvas width the applied tiles were laid out for.
    double laidOutWidth() const
    {
        // Tiles fill the canvas to its right edge, so the furthest edge tells the width of the
        // layout. Without tiles the result is 0.
        double right = 0;
        for (const TileRect& t : item.tiles())
            right = std::max(right, t.rect.maxX());
        return right;
    }

    const TileRect* tileOf(const FileNode& node) const
    {
        // Null when the node has no tile. The pointer leads into the item's current tiles, so use
        // it before another run is applied.
        for (const TileRect& t : item.tiles()) {
            if (t.nodeID == node.id())
                return &t;
        }
        return nullptr;
    }

    // Shared with the item, so the test can run the jobs the item has queued.
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    TreemapItem item;
    FileTreePtr tree = chainTree(8);
};

TEST_F(TreemapItemTest, FirstAppearanceRunsOnceAndShowsTheOverlayUntilApplied)
{
    comeOnScreen(tree);
    EXPECT_EQ(runner->started(), 1);
    EXPECT_TRUE(item.isLayingOut());
    EXPECT_FALSE(item.hasTiles());

    runner->runAll();
    EXPECT_FALSE(item.isLayingOut());
    EXPECT_TRUE(item.hasTiles());
    EXPECT_DOUBLE_EQ(laidOutWidth(), 400);
    EXPECT_EQ(item.nodeIndex().find(tree->root().id()), &tree->root());
}

TEST_F(TreemapItemTest, RootChangeRequestsTwoRunsAndAppliesOnlyTheSecond)
{
    comeOnScreen(tree);
    runner->runAll();
    const FileTreePtr next = smallTree();
    item.setScanRoot(NodeRef::root(next));
    // One run for the first appearance and two for the change of root.
    EXPECT_EQ(runner->started(), 3);

    runner->runNext(); // the overtaken first request
    EXPECT_TRUE(item.isLayingOut());
    EXPECT_NE(item.nodeIndex().find(tree->root().id()), nullptr) << "old tiles stay until the second run lands";

    runner->runNext();
    EXPECT_FALSE(item.isLayingOut());
    // The index is replaced together with the tiles, so the old root can no longer be found.
    EXPECT_EQ(item.nodeIndex().find(tree->root().id()), nullptr);
    EXPECT_NE(tileOf(child(next->root(), "docs")), nullptr);
}

TEST_F(TreemapItemTest, SelectionAndSettingRelayOutWhileHoverFilterAndColourOnlyRepaint)
{
    comeOnScreen(tree);
    runner->runAll();
    const FileNode* deep = &tree->root();
    // Goes six levels down the chain of eight, which leaves a child below the selection for the
    // index check.
    for (int i = 0; i < 6; ++i)
        deep = &deep->children()[0];
    EXPECT_EQ(tileOf(*deep), nullptr) << "six levels down lies below the normal depth";

    item.setSelectedNode(NodeRef(tree, deep));
    EXPECT_EQ(runner->started(), 2);
    runner->runAll();
    EXPECT_NE(tileOf(*deep), nullptr) << "the selected path is expanded";
    EXPECT_NE(item.nodeIndex().find(deep->children()[0].id()), nullptr) << "the selection's children are indexed";

    item.setHideSystemRootFolders(true);
    EXPECT_EQ(runner->started(), 3);
    runner->runAll();

    item.setHoveredNode(NodeRef(tree, deep));
    item.setFilterText(QStringLiteral("d"));
    item.setColorMode(ColorMode::Extension);
    item.setDark(true);
    // The count is still 3, so none of these four setters asked for a layout.
    EXPECT_EQ(runner->started(), 3);
    EXPECT_FALSE(item.isLayingOut());
}

TEST_F(TreemapItemTest, UnchangedTriggerLaysOutNothing)
{
    comeOnScreen(tree);
    runner->runAll();
    // Would reveal a layout that was applied again with the very same tiles.
    const auto generation = item.layoutGeneration();

    // A node of another tree is no selection in this map: root, size, selection and setting match what is applied.
    const FileTreePtr other = smallTree();
    item.setSelectedNode(NodeRef(other, &other->root().children()[0]));
    EXPECT_EQ(runner->started(), 1);
    EXPECT_FALSE(item.isLayingOut());
    EXPECT_EQ(item.layoutGeneration(), generation);
}

TEST_F(TreemapItemTest, ReturningToTheAppliedInputWhileARunIsInFlightDropsThatRun)
{
    comeOnScreen(tree);
    runner->runAll();
    const FileNode& first = tree->root().children()[0];
    item.setSelectedNode(NodeRef(tree, &first.children()[0])); // run in flight for this selection
    ASSERT_EQ(runner->pending(), 1u);
    item.setSelectedNode(NodeRef()); // back to what is applied
    // The old job still waits in the runner, yet the item no longer counts as laying out: its
    // wanted input equals the applied one. No third run is requested.
    EXPECT_FALSE(item.isLayingOut());
    EXPECT_EQ(runner->started(), 2);

    // A copy, as the item's own list could change when the stale job runs.
    const auto tilesBefore = std::vector<TileRect>(item.tiles().begin(), item.tiles().end());
    runner->runAll();
    EXPECT_EQ(std::vector<TileRect>(item.tiles().begin(), item.tiles().end()), tilesBefore)
        << "the stale run for the earlier selection must not be applied";
}

TEST_F(TreemapItemTest, ZeroWidthEmptiesTheMapDropsTheRunInFlightAndComesBack)
{
    comeOnScreen(tree);
    runner->runAll();
    item.setWidth(500); // a run for 500 in flight
    ASSERT_EQ(runner->pending(), 1u);

    item.setWidth(0);
    // An empty canvas clears the tiles at once and needs no run, so the count stays at 2.
    EXPECT_FALSE(item.hasTiles());
    EXPECT_FALSE(item.isLayingOut());
    EXPECT_EQ(runner->started(), 2);
    runner->runAll();
    EXPECT_FALSE(item.hasTiles()) << "the run for 500 was overtaken by the empty canvas";

    // Emptying the map has to forget the applied input. Otherwise 400 would look unchanged and the
    // map would stay empty.
    item.setWidth(400); // the size laid out before: not mistaken for the applied layout
    EXPECT_EQ(runner->started(), 3);
    runner->runAll();
    EXPECT_DOUBLE_EQ(laidOutWidth(), 400);
}

TEST_F(TreemapItemTest, ResizesApplyOnlyTheLast)
{
    comeOnScreen(tree);
    runner->runAll();
    item.setWidth(500);
    item.setWidth(600);
    item.setWidth(700);
    // The jobs for 500 and 600 run too, but their results were overtaken by 700.
    runner->runAll();
    EXPECT_DOUBLE_EQ(laidOutWidth(), 700);
}

TEST_F(TreemapItemTest, HitTestGivesTheNodeOfTheTopmostTile)
{
    const FileTreePtr small = smallTree();
    comeOnScreen(small);
    runner->runAll();
    const FileNode& docs = child(small->root(), "docs");
    const TileRect* docsTile = tileOf(docs);
    ASSERT_NE(docsTile, nullptr);
    // In the header strip only the folder itself is hit; further in, a file inside it.
    EXPECT_EQ(item.nodeAt(QPointF(docsTile->rect.midX(), docsTile->rect.minY() + 5)).node(), &docs);
    // 20 points down is past the folder's header strip, so a child's tile lies on top there.
    const NodeRef inside = item.nodeAt(QPointF(docsTile->rect.minX() + 5, docsTile->rect.minY() + 20));
    ASSERT_FALSE(inside.isNull());
    EXPECT_EQ(inside->parent(), &docs);
    EXPECT_TRUE(item.nodeAt(QPointF(-5, -5)).isNull());
}

TEST_F(TreemapItemTest, BadInputNeverCrashes)
{
    // A root of size 0 lays out no tiles; a one-node tree neither.
    FileTreeBuilder empty("/empty", "empty", 0);
    comeOnScreen(std::move(empty).finish());
    runner->runAll();
    EXPECT_FALSE(item.hasTiles());
    EXPECT_FALSE(item.isLayingOut());

    // A selection from a replaced tree is no selection here.
    const FileTreePtr other = smallTree();
    item.setSelectedNode(NodeRef(other, &other->root().children()[0]));
    runner->runAll();
    EXPECT_FALSE(item.isLayingOut());

    // A selection ten thousand levels deep.
    const FileTreePtr deep = chainTree(10000);
    item.setScanRoot(NodeRef::root(deep));
    const FileNode* bottom = &deep->root();
    // A loop, since recursion through ten thousand levels could exhaust the stack.
    while (!bottom->children().empty())
        bottom = &bottom->children()[0];
    item.setSelectedNode(NodeRef(deep, bottom));
    runner->runAll();
    EXPECT_FALSE(item.isLayingOut());
    // The index must reach the selection however far it lies below the normal depth.
    EXPECT_EQ(item.nodeIndex().find(bottom->id()), bottom);
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // Only checks that painting with such a selection comes to an end; no pixel is compared.
    item.paint(&painter);
}

} // namespace
