// The maps paint their pictures off the GUI thread: which picture is painted when, which finished ones are shown,
// dropped or followed by the next, driven through runners the test runs by hand (or on a thread of its own).
#include "ManualTaskRunner.h"
#include "MapViewFixtures.h"

#include "Vostrand/core/Typography.h"
#include "Vostrand/maps/view/SunburstItem.h"
#include "Vostrand/maps/view/TreemapItem.h"

#include <QCoreApplication>
#include <QPainter>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace vostrand;
using namespace mapviewtest;

namespace {

// Runs each job's work on a thread of its own and its apply step on the caller's, as soon as it is started.
class OtherThreadRunner final : public TaskRunner {
public:
    void start(QObject* context, Work work) override
    {
        Apply apply;
        std::thread([&] { apply = work(); }).join();
        ++m_ran;
        // As the real runner: the step arrives later, through the event loop.
        QMetaObject::invokeMethod(context, std::move(apply), Qt::QueuedConnection);
    }
    int ran() const { return m_ran; }

private:
    int m_ran = 0;
};

// One map item in a window that is never shown: layouts and pictures go through runners the test holds.
template <class Item>
class MapPictureFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Typography::registerFonts();
        item = std::make_unique<Item>();
        item->setTaskRunner(layouts);
        item->setRenderRunner(pictures);
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(400, 300));
        item->setDark(true);
    }

    void comeOnScreen()
    {
        auto& status = static_cast<QQmlParserStatus&>(*item);
        status.classBegin();
        status.componentComplete();
    }

    // Comes on screen and runs everything until the first picture of the root is shown.
    void showFirstPicture()
    {
        comeOnScreen();
        layouts->runAll();
        settle();
        pictures->runAll();
        settle();
        pictures->runAll();
        ASSERT_FALSE(item->isRendering());
        ASSERT_FALSE(item->isBuilding());
    }

    // Delivers the queued calls the item made to itself (pictures are started one turn after a change).
    void settle() { QCoreApplication::sendPostedEvents(item.get(), QEvent::MetaCall); }

    // The state as it is now, painted here by a painter of its own, as the picture would be.
    QImage paintedHere() const
    {
        QImage image(item->picture().size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        item->paint(&painter);
        return image;
    }

    ::testing::AssertionResult pictureIsCurrentState() const
    {
        const QImage& picture = item->picture();
        if (picture.isNull())
            return ::testing::AssertionFailure() << "no picture";
        QImage here = paintedHere();
        here.setDevicePixelRatio(picture.devicePixelRatio());
        if (here == picture)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the picture differs from the state painted here";
    }

    // The last picture taken was the `count`th, shows the state as it is, and no other is coming.
    void expectSettledOn(std::uint64_t count)
    {
        EXPECT_EQ(item->pictureCount(), count);
        EXPECT_FALSE(item->isRendering());
        EXPECT_TRUE(pictureIsCurrentState());
        settle();
        EXPECT_EQ(pictures->pending(), 0u);
    }

    QQuickWindow window;
    std::shared_ptr<ManualTaskRunner> layouts = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<ManualTaskRunner> pictures = std::make_shared<ManualTaskRunner>();
    std::unique_ptr<Item> item;
    FileTreePtr tree = smallTree();
};

class TreemapPicture : public MapPictureFixture<TreemapItem> {
protected:
    void showTree()
    {
        item->setScanRoot(NodeRef::root(tree));
        showFirstPicture();
        ASSERT_TRUE(item->hasTiles());
    }
};

TEST_F(TreemapPicture, ANewLayoutIsPaintedByTheRunnerAndSwappedInWhenDone)
{
    item->setScanRoot(NodeRef::root(tree));
    comeOnScreen();
    settle();
    // Laying out the first tree: the overlay shows, the picture of the empty canvas is being painted.
    EXPECT_TRUE(item->isBuilding());
    EXPECT_TRUE(item->isRendering());
    EXPECT_EQ(pictures->pending(), 1u);

    layouts->runAll();
    settle();
    ASSERT_TRUE(item->hasTiles());
    // The tiles are there but not their picture: the GUI thread painted nothing, the overlay stays up.
    EXPECT_TRUE(item->picture().isNull());
    EXPECT_EQ(item->pictureCount(), 0u);
    EXPECT_TRUE(item->isBuilding());
    EXPECT_EQ(pictures->pending(), 1u) << "one picture at a time";

    // The picture begun before the layout arrived shows what is no longer there: dropped, the next one begins.
    pictures->runNext();
    EXPECT_EQ(item->pictureCount(), 0u);
    EXPECT_TRUE(item->picture().isNull());
    EXPECT_EQ(pictures->pending(), 1u);
    EXPECT_TRUE(item->isBuilding());

    pictures->runNext();
    EXPECT_EQ(item->picture().size(), QSize(400, 300));
    EXPECT_FALSE(item->isBuilding());
    expectSettledOn(1);
}

TEST_F(TreemapPicture, ChangesWhileAPictureIsPaintedMakeOneMorePicture)
{
    showTree();
    const std::uint64_t shown = item->pictureCount();
    const QImage before = item->picture();

    item->setHoveredNode(NodeRef(tree, &child(tree->root(), "docs")));
    settle();
    ASSERT_EQ(pictures->pending(), 1u);
    // Two more changes while it is painted, each in its own turn.
    item->setFilterText(QStringLiteral("song"));
    settle();
    item->setColorMode(ColorMode::Extension);
    settle();
    EXPECT_EQ(pictures->pending(), 1u);
    EXPECT_TRUE(item->isRendering());

    // The hover picture is of the current layout: shown at once although it lags behind, then the next begins.
    pictures->runNext();
    EXPECT_EQ(item->pictureCount(), shown + 1);
    EXPECT_NE(item->picture(), before);
    EXPECT_TRUE(item->isRendering());
    ASSERT_EQ(pictures->pending(), 1u);
    pictures->runNext();
    expectSettledOn(shown + 2);
}

TEST_F(TreemapPicture, APictureOfAnEarlierLayoutIsDroppedAndTheLastShownStays)
{
    showTree();
    const QImage before = item->picture();
    const std::uint64_t shown = item->pictureCount();

    // Selecting lays the treemap out again; the selection's picture starts before the new layout arrives.
    item->setSelectedNode(NodeRef(tree, &child(tree->root(), "docs")));
    settle();
    ASSERT_EQ(layouts->pending(), 1u);
    ASSERT_EQ(pictures->pending(), 1u);
    layouts->runAll();
    settle();

    pictures->runNext();
    EXPECT_EQ(item->pictureCount(), shown);
    EXPECT_EQ(item->picture(), before);
    ASSERT_EQ(pictures->pending(), 1u);
    pictures->runNext();
    EXPECT_EQ(item->pictureCount(), shown + 1);
    EXPECT_TRUE(pictureIsCurrentState());

    // A new canvas size: the picture begun for the old one is dropped too.
    item->setHoveredNode(NodeRef(tree, &child(tree->root(), "music")));
    settle();
    item->setSize(QSizeF(300, 200));
    layouts->runAll();
    settle();
    pictures->runNext();
    EXPECT_EQ(item->pictureCount(), shown + 1);
    EXPECT_EQ(item->picture().size(), QSize(400, 300));
    pictures->runAll();
    EXPECT_EQ(item->picture().size(), QSize(300, 200));
    EXPECT_TRUE(pictureIsCurrentState());
}

TEST_F(TreemapPicture, AHiddenMapPaintsOnlyNewLayoutsAndCatchesUpWhenShown)
{
    showTree();
    const std::uint64_t shown = item->pictureCount();
    item->setVisible(false);
    item->setHoveredNode(NodeRef(tree, &child(tree->root(), "photo.jpg")));
    item->setFilterText(QStringLiteral("photo"));
    settle();
    EXPECT_EQ(pictures->pending(), 0u);
    EXPECT_FALSE(item->isRendering());

    // A new tree is painted ahead, so that showing the map never shows the old one.
    const FileTreePtr next = chainTree(3);
    item->setScanRoot(NodeRef::root(next));
    layouts->runAll();
    settle();
    ASSERT_EQ(pictures->pending(), 1u);
    pictures->runAll();
    EXPECT_EQ(item->pictureCount(), shown + 1);
    EXPECT_TRUE(pictureIsCurrentState());

    item->setFilterText(QStringLiteral("leaf"));
    settle();
    EXPECT_EQ(pictures->pending(), 0u);
    item->setVisible(true);
    settle();
    ASSERT_EQ(pictures->pending(), 1u);
    pictures->runAll();
    expectSettledOn(shown + 2);
}

// A scan begins while the map is hidden: its tree goes, and it has nothing to paint ahead.
TEST_F(TreemapPicture, AHiddenMapWithNothingToShowHoldsNoPictureAndPaintsItsEmptyStateWhenShown)
{
    showTree();
    const std::uint64_t shown = item->pictureCount();
    item->setVisible(false);
    item->setScanRoot(NodeRef());
    layouts->runAll();
    settle();
    EXPECT_EQ(pictures->pending(), 0u);
    EXPECT_TRUE(item->picture().isNull()) << "the earlier tree's picture would flash when shown";
    EXPECT_FALSE(item->isRendering());
    EXPECT_FALSE(item->isBuilding());

    item->setVisible(true);
    settle();
    ASSERT_EQ(pictures->pending(), 1u);
    pictures->runAll();
    expectSettledOn(shown + 1);
}

TEST_F(TreemapPicture, AMapGoneBeforeItsPictureIsDoneTakesNothing)
{
    showTree();
    item->setHoveredNode(NodeRef(tree, &child(tree->root(), "docs")));
    settle();
    ASSERT_EQ(pictures->pending(), 1u);
    item.reset();
    tree.reset();
    // The job still holds what it paints; its result has nowhere to go.
    pictures->runAll();
    EXPECT_EQ(pictures->pending(), 0u);
}

TEST_F(TreemapPicture, PicturesPaintedOnAnotherThreadMatchTheStatePaintedHere)
{
    auto threaded = std::make_shared<OtherThreadRunner>();
    item->setRenderRunner(threaded);
    item->setScanRoot(NodeRef::root(tree));
    comeOnScreen();
    layouts->runAll();
    settle();
    settle();
    ASSERT_GE(threaded->ran(), 1);
    EXPECT_TRUE(item->hasTiles());
    EXPECT_FALSE(item->isBuilding());
    EXPECT_TRUE(pictureIsCurrentState());

    item->setSelectedNode(NodeRef(tree, &child(tree->root(), "docs")));
    item->setHoveredNode(NodeRef(tree, &child(child(tree->root(), "docs"), "report.pdf")));
    layouts->runAll();
    settle();
    settle();
    EXPECT_FALSE(item->isRendering());
    EXPECT_TRUE(pictureIsCurrentState());
}

class SunburstPicture : public MapPictureFixture<SunburstItem> {};

TEST_F(SunburstPicture, ANewRootIsPaintedByTheRunnerWhileTheLastPictureStays)
{
    item->setRoot(NodeRef::root(tree));
    showFirstPicture();
    ASSERT_TRUE(item->hasSegments());
    EXPECT_TRUE(pictureIsCurrentState());
    const QImage first = item->picture();
    const std::uint64_t shown = item->pictureCount();

    // Drilling into a folder: its chart is laid out and painted while the root's picture stays on screen.
    item->setRoot(NodeRef(tree, &child(tree->root(), "docs")));
    settle();
    layouts->runAll();
    settle();
    EXPECT_EQ(item->picture(), first);
    EXPECT_FALSE(item->isBuilding()) << "the old chart stays up, no overlay";
    pictures->runAll();
    settle();
    pictures->runAll();
    EXPECT_EQ(item->pictureCount(), shown + 1);
    EXPECT_NE(item->picture(), first);
    EXPECT_TRUE(pictureIsCurrentState());
}

} // namespace
