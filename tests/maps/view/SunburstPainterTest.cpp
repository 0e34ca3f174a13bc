// Pixels of the sunburst painter at known angles and radii, over hand-placed segments of a small tree.
#include "MapViewFixtures.h"

#include "Vostrand/maps/MapItemIds.h"
#include "Vostrand/core/TreemapColorPalette.h"
#include "Vostrand/maps/view/MapColors.h"
#include "Vostrand/maps/view/SunburstPainter.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vostrand;
using namespace mapviewtest;

namespace {

// Checks the sunburst painter in two ways: by reading single pixels of a painted image, and by
// asking its static helpers for paths, label room and label rotation without painting. A painting
// test fills the fixture's segments and scene, and paint() then builds the node index, copies the
// segments into the scene and draws on a black 400 by 400 canvas. The scene outlives each paint()
// call within a test, so settings from one step stay in force until a later step changes them.
// Expected colours are worked out from the palette and blended over black.
constexpr double kPi = std::numbers::pi;
const QColor kCyan(0x06, 0xb6, 0xd4);
// The middle of the canvas paint() creates. Several tests write the 200 out as a number, so the
// two must change together.
constexpr MapPoint kCenter{200, 200};

// Angles are in radians and in layout terms, with 0 at 12 o'clock. The segment takes the node's
// id, by which the painter can find the node in the scene's index.
SunburstSegment segmentFor(const FileNode& node, double start, double end, double inner, double outer,
                           std::int64_t ring = 0, std::int64_t topLevelIndex = 0)
{
    SunburstSegment s;
    s.id = newMapItemId();
    s.nodeID = node.id();
    s.ring = ring;
    s.topLevelIndex = topLevelIndex;
    s.startAngle = start;
    s.endAngle = end;
    s.innerRadius = inner;
    s.outerRadius = outer;
    return s;
}

// The canvas pixel at a layout angle and radius.
QPoint at(double layoutAngle, double radius)
{
    // Layout angles start at 12 o'clock while cos and sin start at 3 o'clock, hence the quarter
    // turn. With y growing downwards, larger angles run clockwise. For pi/4 and radius 70 the
    // point is (249.497, 150.503), which gives pixel (249, 150).
    const double a = layoutAngle - kPi / 2;
    // Flooring picks the pixel that contains the point.
    return QPoint(static_cast<int>(std::floor(kCenter.x + radius * std::cos(a))),
                  static_cast<int>(std::floor(kCenter.y + radius * std::sin(a))));
}

class SunburstPainterTest : public ::testing::Test {
protected:
    QImage paint(ColorScheme scheme = ColorScheme::dark)
    {
        // Built anew for each picture, because scene.index points at this member and must describe
        // the tree as it is now.
        index = MapNodeIndex(tree->root());
        QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, and the translucent fills are expected to blend
        // with black.
        image.fill(Qt::black);
        scene.size = QSizeF(400, 400);
        scene.segments = segments;
        scene.index = &index;
        scene.totalSize = tree->root().size();
        scene.displayRoot = &tree->root();
        scene.scheme = scheme;
        scene.accent = kCyan;
        QPainter painter(&image);
        SunburstPainter().paint(painter, scene);
        return image;
    }

    ::testing::AssertionResult near(const QImage& image, QPoint p, const QColor& expected, int tolerance = 3)
    {
        return pixelNear(image, p.x(), p.y(), expected, tolerance);
    }

    // The tree has to be declared before docs and photo: members are initialised in declaration
    // order, and both references point into it.
    FileTreePtr tree = smallTree();
    const FileNode& docs = child(tree->root(), "docs");
    const FileNode& photo = child(tree->root(), "photo.jpg");
    std::vector<SunburstSegment> segments;
    MapNodeIndex index;
    // Gives every test a usable geometry before its body runs. Tests of the disc and of the empty
    // states replace or reset it.
    SunburstScene scene = [] {
        SunburstScene s;
        s.geometry = SunburstGeometry{kCenter, 30, 20, 5};
        return s;
    }();
};

TEST_F(SunburstPainterTest, SegmentsAreDrawnAQuarterTurnBack)
{
    // Layout angles 0 to pi/2 are the top-right quarter of the canvas (Qt's arcs count the other way round).
    const QPainterPath path = SunburstPainter::segmentPath(segmentFor(docs, 0, kPi / 2, 50, 100), kCenter);
    // This point is 70.7 from the centre, between the radii 50 and 100, at layout angle pi/4.
    EXPECT_TRUE(path.contains(QPointF(200 + 50, 200 - 50)));
    // Same distance, but in the quarter that would be filled if the turn back were left out.
    EXPECT_FALSE(path.contains(QPointF(200 + 50, 200 + 50)));
    // The quarter that would be filled if the sweep ran counter-clockwise from 12 o'clock.
    EXPECT_FALSE(path.contains(QPointF(200 - 50, 200 - 50)));
    EXPECT_FALSE(path.contains(QPointF(200 + 20, 200 - 20))) << "inside the inner radius";
    // Across the seam at -pi/2 (9 o'clock) and past 3pi/2.
    const QPainterPath seam = SunburstPainter::segmentPath(segmentFor(docs, -kPi / 2, 3 * kPi / 2, 50, 100), kCenter);
    // Start and end are the same direction a full turn apart, so a path that reduced its angles to
    // one turn would collapse to nothing. The outer two samples lie 0.01 radians from the seam,
    // about 0.75 points at radius 75.
    for (double a : {-kPi / 2 + 0.01, 0.0, kPi, 3 * kPi / 2 - 0.01}) {
        const QPoint p = at(a, 75);
        EXPECT_TRUE(seam.contains(QPointF(p) + QPointF(0.5, 0.5))) << a;
    }
}

TEST_F(SunburstPainterTest, FillsByColourModeAppearanceFilterAndHover)
{
    // Two opposite quarters with different rings and top-level indices, so that mixing up either
    // value shows. Both sample points lie halfway through the sweep and halfway between the radii
    // 40 and 100.
    segments = {segmentFor(docs, 0, kPi / 2, 40, 100, 0, 3), segmentFor(photo, kPi, 3 * kPi / 2, 40, 100, 1, 5)};
    const QPoint docsPoint = at(kPi / 4, 70);
    const QPoint photoPoint = at(5 * kPi / 4, 70);
    using namespace TreemapColorPalette;
    for (ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        scene.colorMode = ColorMode::Category;
        QImage image = paint(scheme);
        EXPECT_TRUE(near(image, docsPoint, MapColors::fromRgb(colorForTopLevelIndex(3, 0, scheme))));
        EXPECT_TRUE(near(image, photoPoint, MapColors::fromRgb(colorForTopLevelIndex(5, 1, scheme))));
        scene.colorMode = ColorMode::Extension;
        image = paint(scheme);
        EXPECT_TRUE(near(image, docsPoint, MapColors::fromRgb(neutral(scheme)))) << "a folder is neutral";
        EXPECT_TRUE(near(image, photoPoint, MapColors::fromRgb(colorForCategory(FileCategory::image, 1, scheme))));
    }

    // The loop above ends in Extension mode, so the mode is set back before the expected colours
    // are taken from the top-level indices.
    scene.colorMode = ColorMode::Category;
    // Upper case on purpose: it has to match "docs" regardless of case, while "photo.jpg" fails
    // it.
    scene.filter = QStringLiteral("DOC");
    scene.hoveredId = photo.id();
    const QImage image = paint();
    const QColor docsFill = MapColors::fromRgb(colorForTopLevelIndex(3, 0, ColorScheme::dark));
    // The layers from the bottom up are black, the photo's colour at 0.18, then the hover's white
    // at 0.1. Hovering must not bring back the full colour.
    const QColor photoDimmed = over(MapColors::fromRgb(colorForTopLevelIndex(5, 1, ColorScheme::dark), 0.18), Qt::black);
    EXPECT_TRUE(near(image, docsPoint, docsFill)) << "a match keeps its colour";
    EXPECT_TRUE(near(image, photoPoint, over(MapColors::white(0.1), photoDimmed)))
        << "a hovered segment that fails the filter stays dimmed under the hover fill";
    // The pixel hit is (270, 129), whose centre is 99.7 from the middle, right on the outer edge
    // at 100 where the outline runs.
    EXPECT_TRUE(isCyanish(image.pixelColor(at(kPi / 4, 100.3)))) << "the match outline";
}

TEST_F(SunburstPainterTest, LabelGates)
{
    struct Case {
        double sweepDegrees, inner, outer;
        std::int64_t ring;
        // Speaks for the angle and thickness gates alone. The arc gate is worked out in the loop,
        // so a row marked true can still expect no label.
        bool label;
    };
    const Case cases[] = {
        {15, 190, 210, 0, true},   // arc about 52 points
        {15, 190, 210, 1, false},  // outer rings need 24 degrees
        {25, 190, 210, 1, true},
        {13.9, 190, 210, 0, false},
        {90, 190, 205, 0, false},  // 15 points thick
        {20, 50, 70, 0, true},     // arc 20.9 deg * 60 = 20.9 ... below 36? see next
        {14, 130, 146, 0, true},   // arc 0.2443 * 138 = 33.7 < 36
    };
    for (const Case& c : cases) {
        const SunburstSegment s = segmentFor(docs, 0, c.sweepDegrees * kPi / 180, c.inner, c.outer, c.ring);
        // Arc length at the middle radius: 15 degrees at 200 gives 0.2618 * 200 = 52.4, while 20
        // degrees at 60 gives 20.9 and fails the limit of 36.
        const double arc = (s.endAngle - s.startAngle) * (c.inner + c.outer) / 2;
        const bool expected = c.label && arc >= 36;
        EXPECT_EQ(SunburstPainter::hasRoomForLabel(s), expected) << c.sweepDegrees << " " << c.inner << " " << c.ring;
    }
}

TEST_F(SunburstPainterTest, LabelRotationFollowsTheRingAndNeverStandsOnItsHead)
{
    // In the lower half a label gets an extra half turn so that it reads upright: 3pi/4 becomes
    // 7pi/4. The two sides, pi/2 and 3pi/2, are not flipped, and 3pi/2 comes back as -pi/2. Values
    // are compared as plain numbers, so pi must give 2pi and not 0.
    const std::pair<double, double> cases[] = {
        {0, 0}, {kPi / 2, kPi / 2}, {kPi, 2 * kPi}, {3 * kPi / 2, -kPi / 2}, {-kPi / 4, -kPi / 4}, {3 * kPi / 4, 7 * kPi / 4},
    };
    for (const auto& [mid, rotation] : cases)
        EXPECT_NEAR(SunburstPainter::labelRotation(mid), rotation, 1e-12) << mid;
}

TEST_F(SunburstPainterTest, CentreDiscTextsByRadius)
{
    auto discInk = [&](double radius, bool canDrillUp) {
        SunburstGeometry g;
        g.center = kCenter;
        g.centerRadius = radius;
        g.ringWidth = 20;
        g.maxRings = 5;
        scene.geometry = g;
        scene.canDrillUp = canDrillUp;
        // Without segments the painter shows its empty state, so one is placed just outside the
        // disc.
        segments = {segmentFor(photo, 0, 1, radius, radius + 20)};
        const QImage image = paint();
        // Rows inside the disc holding the accent (the back hint) and text at all.
        int cyanRows = 0;
        int inkRows = 0;
        for (int y = int(200 - radius) + 2; y < int(200 + radius) - 2; ++y) {
            bool cyan = false;
            bool ink = false;
            for (int x = int(200 - radius); x < int(200 + radius); ++x) {
                // Leaves out a rim of two points, so the segment next to the disc and blended edge
                // pixels are not counted.
                if (std::hypot(x + 0.5 - 200, y + 0.5 - 200) > radius - 2)
                    continue;
                const QColor c = image.pixelColor(x, y);
                cyan |= isCyanish(c);
                // The accent has a red value of 6, so a pure accent pixel counts as the hint and
                // not as text.
                ink |= c.red() > 60;
            }
            cyanRows += cyan;
            inkRows += ink;
        }
        return std::pair(cyanRows, inkRows);
    };
    EXPECT_GT(discInk(40, true).first, 3) << "the back hint at radius 40";
    EXPECT_EQ(discInk(40, false).first, 0) << "no hint at the scan root";
    EXPECT_EQ(discInk(30, true).first, 0) << "no hint below radius 32";
    EXPECT_GT(discInk(30, true).second, 10) << "name and size still drawn";
}

TEST_F(SunburstPainterTest, EmptyStatesAndNoGeometry)
{
    scene.geometry.reset();
    const QImage nothing = paint();
    // Every seventh pixel both ways, 58 by 58 samples, is enough to notice a text or a disc.
    for (int y = 0; y < 400; y += 7) {
        for (int x = 0; x < 400; x += 7)
            ASSERT_EQ(nothing.pixelColor(x, y), QColor(Qt::black)) << "no geometry paints nothing";
    }

    // No segments are set in this test, so with a geometry present the painter goes to its empty
    // state.
    SunburstGeometry g;
    g.center = kCenter;
    g.centerRadius = 50;
    scene.geometry = g;
    auto inkRowsBelowDisc = [&] {
        const QImage image = paint();
        std::vector<int> rows;
        // The disc ends at 200 + 50 = 250, so the rows from 251 on hold only what is written below
        // it.
        for (int y = 251; y < 400; ++y) {
            for (int x = 0; x < 400; ++x) {
                if (image.pixelColor(x, y) != QColor(Qt::black)) {
                    rows.push_back(y);
                    break;
                }
            }
        }
        return rows;
    };
    const std::vector<int> title = inkRowsBelowDisc();
    ASSERT_FALSE(title.empty());
    EXPECT_NEAR(title.front(), 200 + 50 + 24, 4) << "the title 24 points below the disc";

    // Skipped items together with missing disk access bring up the subtitle, seen here as ink
    // further down than the title alone reached.
    scene.lastScanSkipped = 3;
    scene.hasFullDiskAccess = false;
    const std::vector<int> both = inkRowsBelowDisc();
    ASSERT_FALSE(both.empty());
    EXPECT_GT(both.back(), title.back() + 8) << "the subtitle under the title";
}

} // namespace
