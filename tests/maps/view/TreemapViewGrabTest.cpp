// The treemap view as QML composes it, over a scanned folder, grabbed offscreen: chart, hover card and overlay
// together. The grab is written into the build folder for looking at.
#include "MapViewFixtures.h"

#include "Vostrand/core/Theme.h"
#include "Vostrand/core/Typography.h"
#include "Vostrand/maps/view/SunburstItem.h"
#include "Vostrand/maps/view/TreemapItem.h"
#include "filetree/ScanTestSupport.h"
#include "support/QmlGrab.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Static QML plugins have to be referenced from the executable, or the linker can drop them and
// the imports in the inline QML below cannot be resolved.
Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)

using namespace vostrand;
using namespace mapviewtest;

namespace {

// The sizes are chosen to give the charts very uneven shares. Movies gets 1.15 billion of about
// 2.03 billion bytes, while Documents gets about 34 million with its letters included.
void makeFixture(testsupport::TempTree& t)
{
    t.sparseFile("Movies/holiday.mkv", 900'000'000).sparseFile("Movies/trailer.mp4", 250'000'000);
    t.sparseFile("Photos/2024/beach.jpg", 40'000'000).sparseFile("Photos/2024/city.png", 30'000'000);
    t.sparseFile("Photos/2025/snow.heic", 60'000'000).sparseFile("Photos/raw.dng", 80'000'000);
    t.sparseFile("Code/vostrand/build.tar.gz", 120'000'000).sparseFile("Code/vostrand/main.cpp", 20'000'000);
    t.sparseFile("Code/notes.md", 5'000'000).sparseFile("Music/album/track01.flac", 45'000'000);
    t.sparseFile("Music/album/track02.flac", 42'000'000).sparseFile("Documents/taxes.pdf", 15'000'000);
    // This name holds markup and a line break, both legal in a Linux file name. A text item that
    // read it as rich text would show it in bold instead of literally.
    t.sparseFile("Documents/<b>bold</b>\nname.txt", 9'000'000).sparseFile("backup.iso", 400'000'000);
    // Thirty files from 200,000 to 490,000 bytes, 10.35 million together, give the layout many
    // items that are tiny beside the 900 million byte film.
    for (int i = 0; i < 30; ++i)
        t.sparseFile(std::string("Documents/letters/letter").append(std::to_string(i)).append(".odt"), 200'000 + 10'000 * i);
}

// A map view (TreemapView or SunburstView) over the window background the main window gives it, dark, with the
// mouse kept out of the way.
QObject* loadDarkView(testsupport::QmlGrab& grab, const char* type)
{
    // The loaded QML keeps a pointer to the theme after this function returns, so it must outlive
    // the call. Being static, it is also shared by both tests, which is why dark mode is set on
    // each call.
    static Theme theme;
    theme.setDark(true);
    // The type name is spliced between two raw strings, so one wrapper serves both views. The
    // alias lets the C++ side reach the inner item through a property of the root.
    const QByteArray qml = QByteArray(R"(
        import QtQuick
        import Vostrand.Core
        import Vostrand.Maps
        Rectangle {
            id: owner
            required property Theme theme
            property alias view: view
            color: "#0a0a0a"
            )") + type + R"( { id: view; anchors.fill: parent; theme: owner.theme; dark: true; interactive: false }
        })";
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the null result stops the caller at its own assertion.
    if (!grab.loadInline(qml, {{QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}, QSize(1200, 760))) {
        ADD_FAILURE() << grab.error().toStdString();
        return nullptr;
    }
    return grab.root()->property("view").value<QObject*>();
}

// Each test gets a newly written folder and its own scan. The grab is declared last and so
// destroyed first, which takes the QML scene down before the tree and the folder it shows.
class MapViewGrab : public ::testing::Test {
protected:
    void SetUp() override
    {
        Typography::registerFonts();
        makeFixture(fixture);
        tree = scantest::scanTree(fixture.root()).tree;
        // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
        // the tree without checking it.
        ASSERT_TRUE(tree);
    }

    testsupport::TempTree fixture;
    FileTreePtr tree;
    testsupport::QmlGrab grab;
};

TEST_F(MapViewGrab, TreemapOfAScannedFolderWithSelectionAndHoverCard)
{
    QObject* view = loadDarkView(grab, "TreemapView");
    ASSERT_NE(view, nullptr);
    view->setProperty("scanRoot", QVariant::fromValue(NodeRef::root(tree)));
    auto* chart = view->property("chart").value<TreemapItem*>();
    ASSERT_NE(chart, nullptr);
    // The check for tiles matters: a chart that has not begun its layout could also report that it
    // is not laying out. Building and rendering are waited for afterwards, so that the grab shows
    // finished tiles.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->hasTiles() && !chart->isLayingOut(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart->isBuilding() && !chart->isRendering(); }, 10000));

    const QImage overview = grab.grab();
    EXPECT_TRUE(overview.save(QCoreApplication::applicationDirPath() + QStringLiteral("/treemap-view-overview.png")));

    const FileNode& photos = child(tree->root(), "Photos");
    chart->setSelectedNode(NodeRef(tree, &photos));
    // The view is not interactive, so selection and hover are set from here rather than by mouse
    // events.
    chart->setHoveredNode(NodeRef(tree, &child(child(photos, "2024"), "beach.jpg")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart->isLayingOut() && !chart->isRendering(); }, 10000));
    QQuickItem* card = view->property("hoverPanel").value<QQuickItem*>();
    ASSERT_NE(card, nullptr);
    // Full opacity is awaited because a card still fading in would blend with the tiles behind it
    // in the grab.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->opacity() == 1.0; }, 5000));
    EXPECT_GE(card->width(), 200);
    EXPECT_LE(card->width(), 260);

    // In a grab 1200 pixels wide the two samples compared below are at (1092, 13) and (1092, 408).
    // The card is at least 200 wide, so a column 108 from the right edge crosses it.
    const QImage image = grab.grab();
    ASSERT_FALSE(image.isNull());
    const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/treemap-view-grab.png");
    EXPECT_TRUE(image.save(out)) << out.toStdString();
    // The card sits in the top-trailing corner, 8 points in: its background differs from the tile under it.
    EXPECT_NE(image.pixelColor(image.width() - 8 - 100, 8 + 5), image.pixelColor(image.width() - 8 - 100, 8 + 400));
}

TEST_F(MapViewGrab, SunburstOfAScannedFolderWithLabelsAndHoverCard)
{
    QObject* view = loadDarkView(grab, "SunburstView");
    ASSERT_NE(view, nullptr);
    // The root is set twice to make the view change from a subfolder to the whole tree. The checks
    // that follow apply to the second root.
    view->setProperty("root", QVariant::fromValue(NodeRef(tree, &child(tree->root(), "Photos"))));
    view->setProperty("root", QVariant::fromValue(NodeRef::root(tree)));
    auto* chart = view->property("chart").value<SunburstItem*>();
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->hasSegments() && !chart->isLayingOut(); }, 10000));
    chart->setHoveredNode(NodeRef(tree, &child(child(tree->root(), "Movies"), "holiday.mkv")));
    QQuickItem* card = view->property("hoverPanel").value<QQuickItem*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->opacity() == 1.0; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chart->isBuilding() && !chart->isRendering(); }, 10000));

    const QImage image = grab.grab();
    EXPECT_TRUE(image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/sunburst-view-grab.png")));
    // The samples come from the chart's own geometry. With a centre radius of 100 and rings 60
    // wide, say, they would lie 85 below the centre, inside the disc, and 130 above it, midway
    // through the first ring. Grey 0.1 is about 26 of 255 and the background is 10, so a tolerance
    // of 4 tells them apart.
    const SunburstGeometry g = *chart->geometry();
    // The centre disc (grey 0.1) below its texts, and a ring segment at the top.
    EXPECT_TRUE(pixelNear(image, int(g.center.x), int(g.center.y + g.centerRadius * 0.85),
                          QColor::fromRgbF(0.1f, 0.1f, 0.1f), 4));
    EXPECT_NE(image.pixelColor(int(g.center.x), int(g.center.y - g.centerRadius - g.ringWidth / 2)),
              QColor(0x0a, 0x0a, 0x0a));
}

} // namespace
