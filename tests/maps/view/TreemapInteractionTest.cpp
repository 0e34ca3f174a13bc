// The treemap view with its interaction layer, over a scanned folder: clicks ask to select (the owner's answer is
// what the map shows), a right click asks too and opens the maps' menu, an inactive view lets everything through. The grab with the menu open is written for
// looking at.
#include "MapViewFixtures.h"

#include "Vostrand/core/Theme.h"
#include "Vostrand/core/Typography.h"
#include "Vostrand/maps/view/TreemapInteraction.h"
#include "Vostrand/maps/view/TreemapItem.h"
#include "filetree/ScanTestSupport.h"
#include "support/ItemMenuFixture.h"
#include "support/QmlGrab.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vostrand;
using namespace mapviewtest;

namespace {

// A point on the tile that stands for `node`, in view coordinates: the centre of a leaf, the header band of a
// container (its children cover the rest).
std::optional<QPoint> pointOn(const TreemapItem& chart, const FileNode& node)
{
    // Gives nothing when the node has no tile of its own, for example outside the zoomed folder.
    // Grouped tiles are passed over even if their id matches, because they do not show the node by
    // itself.
    for (const TileRect& tile : chart.tiles()) {
        if (tile.nodeID == node.id() && !tile.isGroupedOther) {
            // A container's header strip is 14 points high, so 7 is its middle. Further down a
            // click would land on a child's tile.
            const double y = tile.isLeaf ? tile.rect.y + tile.rect.height / 2 : tile.rect.y + 7;
            return QPoint(int(tile.rect.x + tile.rect.width / 2), int(y));
        }
    }
    return std::nullopt;
}

} // namespace

// Clicks are sent to the window, and two things are then compared: the requests the view emits,
// recorded by spies, and the selection and hover the chart really holds. They differ as soon as
// the owner stops answering. The steps build on each other, as each one expects the selection left
// by the one before.
TEST(TreemapInteraction, ClicksSelectTheMenuOpensOverANodeAndAnInactiveViewLetsEverythingThrough)
{
    Typography::registerFonts();
    testsupport::TempTree fixture;
    // Movies holds 1,150 of the 1,850 million bytes, so its tile is large, and the other files are
    // big enough to have tiles that can be clicked.
    fixture.sparseFile("Movies/holiday.mkv", 900'000'000).sparseFile("Movies/trailer.mp4", 250'000'000);
    fixture.sparseFile("Photos/beach.jpg", 300'000'000).sparseFile("backup.iso", 400'000'000);
    const FileTreePtr tree = scantest::scanTree(fixture.root()).tree;
    ASSERT_TRUE(tree);

    // Declared before the grab, as is the theme, so both are destroyed after it: the view holds
    // plain pointers to them.
    testsupport::ItemMenuFixture services;

    Theme theme;
    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline(R"(
        import QtQuick
        import Vostrand.Core
        import Vostrand.Maps
        Rectangle {
            id: owner
            required property Theme theme
            property alias view: view
            color: "#f8f8f8"
            // The owner's part, as the main window plays it: every request is answered by setting the map's inputs.
            property bool owned: true
            TreemapView {
                id: view
                theme: owner.theme
                anchors.fill: parent
                onSelectRequested: (node) => { if (owner.owned) view.selectedNode = node }
                onHoverRequested: (node) => { if (owner.owned) view.hoveredNode = node }
            }
        })",
                                {{QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}, QSize(900, 560)))
        << grab.error().toStdString();
    // The root object is the owner's rectangle, so the view is reached through its alias.
    QObject* view = grab.root()->property("view").value<QObject*>();
    ASSERT_NE(view, nullptr);
    view->setProperty("itemMenu", QVariant::fromValue<QObject*>(&services.menu));
    view->setProperty("scanRoot", QVariant::fromValue(NodeRef::root(tree)));
    auto* chart = view->property("chart").value<TreemapItem*>();
    auto* layer = view->property("interaction").value<TreemapInteraction*>();
    ASSERT_TRUE(chart && layer);
    // Layouts finish asynchronously, so this keeps the event loop running until tiles exist and no
    // run is in flight, for at most 30 seconds. It has to pass before pointOn() is asked,
    // otherwise a click could be aimed at where a tile used to be.
    auto settle = [&] { return QTest::qWaitFor([&] { return chart->hasTiles() && !chart->isLayingOut(); }, 30000); };
    ASSERT_TRUE(settle());
    // Set up after the first layout, so the counts cover the clicks below. The signals are named
    // by string because the view is known here only as a QObject.
    QSignalSpy requests(view, SIGNAL(selectRequested(QVariant)));
    QSignalSpy hoverRequests(view, SIGNAL(hoverRequested(QVariant)));

    const FileNode& backup = child(tree->root(), "backup.iso");
    const FileNode& movies = child(tree->root(), "Movies");
    std::optional<QPoint> at = pointOn(*chart, backup);
    ASSERT_TRUE(at);
    QTest::mouseClick(grab.window(), Qt::LeftButton, Qt::NoModifier, *at);
    EXPECT_EQ(chart->selectedNode(), NodeRef(tree, &backup));
    ASSERT_EQ(requests.count(), 1);
    // The pointer arrives on the tile with the click, so a hover request was made and answered as
    // well.
    EXPECT_EQ(chart->hoveredNode(), NodeRef(tree, &backup));
    // The new selection can start another layout, and the next position must come from its result.
    ASSERT_TRUE(settle());

    // Without an owner's answer a click changes nothing on the map: it only asks.
    const FileNode& beach = child(child(tree->root(), "Photos"), "beach.jpg");
    const std::optional<QPoint> onBeach = pointOn(*chart, beach);
    ASSERT_TRUE(onBeach);
    // The handlers in the QML above now ignore requests, while the view goes on emitting them.
    grab.root()->setProperty("owned", false);
    QTest::mouseClick(grab.window(), Qt::LeftButton, Qt::NoModifier, *onBeach);
    ASSERT_EQ(requests.count(), 2);
    EXPECT_EQ(requests.at(1).at(0).value<NodeRef>(), NodeRef(tree, &beach));
    // Select requests are counted exactly, but hover requests only as a minimum of one for each
    // tile visited. What matters is that the last one names the new tile.
    ASSERT_GE(hoverRequests.count(), 2);
    EXPECT_EQ(hoverRequests.last().at(0).value<NodeRef>(), NodeRef(tree, &beach));
    EXPECT_EQ(chart->selectedNode(), NodeRef(tree, &backup));
    EXPECT_EQ(chart->hoveredNode(), NodeRef(tree, &backup));
    // The right click below needs its request answered again.
    grab.root()->setProperty("owned", true);

    // Right click on a folder: selected first, then its menu with "Zoom Into Folder".
    at = pointOn(*chart, movies);
    ASSERT_TRUE(at);
    QTest::mouseClick(grab.window(), Qt::RightButton, Qt::NoModifier, *at);
    EXPECT_EQ(chart->selectedNode(), NodeRef(tree, &movies));
    // The entries are addressed by position from here on: 3 is "Add to Collector" and 4 is "Zoom
    // Into Folder".
    ASSERT_EQ(layer->menuModel()->count(), 8);
    EXPECT_EQ(layer->menuModel()->title(4), QStringLiteral("Zoom Into Folder"));
    ASSERT_TRUE(settle());
    const QImage withMenu = grab.grab();
    // The picture is written only when this variable names a folder. The test's outcome does not
    // depend on it.
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOTS_DIR");
    if (!shots.isEmpty())
        withMenu.save(shots + QStringLiteral("/14-treemap-menu.png"));
    // Choosing "Add to Collector" collects the folder.
    layer->menuModel()->trigger(layer->menuModel()->opening(), 3);
    EXPECT_TRUE(services.collector.contains(QByteArray::fromStdString(movies.path())));

    // Another view is shown: nothing here reacts.
    view->setProperty("interactive", false);
    at = pointOn(*chart, backup);
    ASSERT_TRUE(at);
    // Compared with the count so far, so the check does not depend on how many requests the
    // earlier steps made.
    const int before = requests.count();
    QTest::mouseClick(grab.window(), Qt::LeftButton, Qt::NoModifier, *at);
    QTest::mouseClick(grab.window(), Qt::RightButton, Qt::NoModifier, *at);
    EXPECT_EQ(requests.count(), before);
    EXPECT_EQ(chart->selectedNode(), NodeRef(tree, &movies));
}

// Zooms through the menu entry and follows one file's tile: its area has to grow, and the file
// outside the folder has to lose its tile. The zoom then has to survive a pick inside the folder
// and end when the scan root is selected. Here the view answers its own select requests, so no
// separate owner is needed.
TEST(TreemapInteraction, ZoomIntoFolderLaysTheMapOutFromTheFolderUntilTheSelectionLeavesIt)
{
    Typography::registerFonts();
    testsupport::TempTree fixture;
    fixture.sparseFile("Movies/holiday.mkv", 900'000'000).sparseFile("Movies/trailer.mp4", 250'000'000);
    fixture.sparseFile("backup.iso", 400'000'000);
    const FileTreePtr tree = scantest::scanTree(fixture.root()).tree;
    ASSERT_TRUE(tree);
    testsupport::ItemMenuFixture services;
    Theme theme;
    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline(R"(
        import QtQuick
        import Vostrand.Maps
        TreemapView {
            id: view
            onSelectRequested: (node) => view.selectedNode = node
        }
    )", {{QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}, QSize(900, 560)))
        << grab.error().toStdString();
    QObject* view = grab.root();
    view->setProperty("itemMenu", QVariant::fromValue<QObject*>(&services.menu));
    view->setProperty("scanRoot", QVariant::fromValue(NodeRef::root(tree)));
    auto* chart = view->property("chart").value<TreemapItem*>();
    auto* layer = view->property("interaction").value<TreemapInteraction*>();
    ASSERT_TRUE(chart && layer);
    auto settle = [&] { return QTest::qWaitFor([&] { return chart->hasTiles() && !chart->isLayingOut(); }, 30000); };
    ASSERT_TRUE(settle());
    const FileNode& movies = child(tree->root(), "Movies");
    const FileNode& backup = child(tree->root(), "backup.iso");
    const FileNode& holiday = child(movies, "holiday.mkv");
    // Works only for a node that has a tile, since the result of pointOn() is used unchecked. The
    // assertions on pointOn() before each call see to that.
    auto areaOf = [&](const FileNode& node) {
        const TileRect* tile = chart->tileAt(*pointOn(*chart, node));
        return tile->rect.width * tile->rect.height;
    };
    ASSERT_TRUE(pointOn(*chart, holiday));
    const double before = areaOf(holiday);

    std::optional<QPoint> at = pointOn(*chart, movies);
    ASSERT_TRUE(at);
    QTest::mouseClick(grab.window(), Qt::RightButton, Qt::NoModifier, *at);
    ASSERT_EQ(layer->menuModel()->title(4), QStringLiteral("Zoom Into Folder"));
    layer->menuModel()->trigger(layer->menuModel()->opening(), 4);
    ASSERT_TRUE(settle());
    EXPECT_EQ(chart->zoomRoot(), NodeRef(tree, &movies));
    EXPECT_EQ(chart->selectedNode(), NodeRef(tree, &movies));
    // Only the folder's contents are laid out now, so pointOn() finds no tile for this file.
    EXPECT_FALSE(pointOn(*chart, backup)) << "outside the folder";
    ASSERT_TRUE(pointOn(*chart, holiday));
    // The file's share rises from 900 of 1,550 to 900 of 1,150, about 1.35 times. Asking for 1.2
    // leaves room for headers and gaps.
    EXPECT_GT(areaOf(holiday), before * 1.2) << "the folder fills the map";

    // A pick inside keeps the zoom; the scan root picked (a breadcrumb) ends it.
    QTest::mouseClick(grab.window(), Qt::LeftButton, Qt::NoModifier, *pointOn(*chart, holiday));
    ASSERT_TRUE(settle());
    EXPECT_EQ(chart->zoomRoot(), NodeRef(tree, &movies));
    // Set on the chart directly, in place of a breadcrumb. The root lies outside the zoomed
    // folder, so the zoom must end and the other file's tile must come back.
    chart->setSelectedNode(NodeRef::root(tree));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(chart->zoomRoot().isNull());
    EXPECT_TRUE(pointOn(*chart, backup));
}
