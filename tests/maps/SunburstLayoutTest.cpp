/*
 * Checks how a folder tree becomes the rings of a sunburst chart and how a point on the chart
 * leads back to a node. Trees are built with FileTreeBuilder, finished and laid out, and the
 * segments are compared with values worked out by hand. Angles count clockwise from straight up,
 * and the full turn runs from -pi/2 (left) to 3pi/2. The geometry returned with the segments is
 * needed again for hit tests, which turn a point into a ring and an angle.
 */
#include "Vostrand/maps/SunburstLayout.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "maps/MapTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace vostrand;
using maptest::at;
using maptest::kTolerance;
using maptest::nameOf;
using maptest::numbered;

namespace {

constexpr double pi = std::numbers::pi;

// A square canvas 200 x 200: r = 100, centre radius 14, five rings of 17.2.
constexpr MapRect kCanvas{0, 0, 200, 200};

std::vector<std::string> segmentNames(const FileTree& tree, const std::vector<SunburstSegment>& segments)
{
    std::vector<std::string> names;
    for (const SunburstSegment& s : segments)
        names.push_back(nameOf(tree, s.nodeID));
    return names;
}

} // namespace

// The shorter side of the canvas sets the outer radius r. The disc takes 0.14 r and each of the
// five rings 0.172 r: for r = 100 that is 14 + 5 * 17.2 = 100, so the rings end exactly at the
// canvas edge.
TEST(SunburstLayout, GeometryAndItsLimits)
{
    FileTreeBuilder b("/data", "data", 0);
    b.addFile(FileTreeBuilder::kRoot, "f", 10);
    const auto tree = std::move(b).finish();

    const auto flat = SunburstLayout::layout(tree->root(), {0, 0, 0, 100});
    EXPECT_TRUE(flat.segments.empty());
    EXPECT_EQ(flat.geometry.centerRadius, 0);
    EXPECT_EQ(flat.geometry.ringWidth, 0);
    EXPECT_EQ(flat.geometry.maxRings, 5);

    // r = 50: centre 7, rings 8.6 (below 12): no segments, but the disc keeps its size.
    const auto small = SunburstLayout::layout(tree->root(), {0, 0, 100, 200});
    EXPECT_TRUE(small.segments.empty());
    EXPECT_NEAR(small.geometry.centerRadius, 7, kTolerance);
    EXPECT_NEAR(small.geometry.ringWidth, 8.6, kTolerance);
    EXPECT_EQ(small.geometry.center, (MapPoint{50, 100}));

    // The shorter side, 200, gives r = 100. The centre takes in the canvas origin: 10 + 200 / 2 =
    // 110 and 20 + 300 / 2 = 170.
    const auto full = SunburstLayout::layout(tree->root(), {10, 20, 200, 300});
    EXPECT_EQ(full.geometry.center, (MapPoint{110, 170}));
    EXPECT_NEAR(full.geometry.centerRadius, 14, kTolerance);
    EXPECT_NEAR(full.geometry.ringWidth, 17.2, kTolerance);
    ASSERT_EQ(full.segments.size(), 1u);
    EXPECT_NEAR(full.segments[0].innerRadius, 14, kTolerance);
    EXPECT_NEAR(full.segments[0].outerRadius, 31.2, kTolerance);

    EXPECT_TRUE(SunburstLayout::layout(tree->root(), kCanvas, 0).segments.empty());
    EXPECT_TRUE(SunburstLayout::layout(tree->root(), kCanvas, -3).segments.empty());
}

// In both trees the children's sizes add up to 0, so there is no total to divide by and the result
// must be an empty list.
TEST(SunburstLayout, EmptyFoldersGiveNoSegments)
{
    FileTreeBuilder b("/data", "data", 0);
    const auto tree = std::move(b).finish();
    EXPECT_TRUE(SunburstLayout::layout(tree->root(), kCanvas).segments.empty());

    // The folder has a size of its own, but its children are all empty.
    FileTreeBuilder c("/data", "data", 10);
    c.addFile(FileTreeBuilder::kRoot, "empty", 0);
    const auto ownSizeOnly = std::move(c).finish();
    EXPECT_TRUE(SunburstLayout::layout(ownSizeOnly->root(), kCanvas).segments.empty());
}

// "three" gets 3/4 of the turn, 1.5pi counted from -pi/2, and so ends at pi; "one" gets the last
// pi/2. Dividing by 1004, with the folder's own bytes included, would leave nearly the whole ring
// empty.
TEST(SunburstLayout, AnglesAreSharesOfTheChildrenNotOfTheFolder)
{
    // The folder's own 1000 bytes do not count: 3 and 1 fill the whole turn.
    FileTreeBuilder b("/data", "data", 1000);
    b.addFile(FileTreeBuilder::kRoot, "three", 3);
    b.addFile(FileTreeBuilder::kRoot, "one", 1);
    const auto tree = std::move(b).finish();
    const auto result = SunburstLayout::layout(tree->root(), kCanvas);

    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(segmentNames(*tree, result.segments), (std::vector<std::string>{"three", "one"}));
    EXPECT_NEAR(result.segments[0].startAngle, -pi / 2, kTolerance);
    EXPECT_NEAR(result.segments[0].endAngle, pi, kTolerance);
    EXPECT_NEAR(result.segments[1].startAngle, pi, kTolerance);
    EXPECT_NEAR(result.segments[1].endAngle, 3 * pi / 2, kTolerance);
    EXPECT_EQ(result.segments[0].topLevelIndex, 0);
    EXPECT_EQ(result.segments[1].topLevelIndex, 1);
    EXPECT_EQ(result.segments[0].ring, 0);
    // A segment's id tells segments apart and resolves to no node in the tree, so lookups must go
    // through nodeID.
    EXPECT_NE(result.segments[0].id, result.segments[1].id);
    EXPECT_EQ(tree->node(result.segments[0].id), nullptr);
}

TEST(SunburstLayout, SaturatedSizesStillShareOneTurn)
{
    // Three children whose sizes add up past 64 bits: each gets a third, and the ring never exceeds the turn.
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max() / 2;
    // kHuge is 2^63 - 1. A 64-bit sum of three would wrap to 2^63 - 3 and give each child about a
    // whole turn; a sum held at the 64-bit maximum would give each about half a turn, one and a
    // half in all. Thirds come out only if the shares add up to one.
    FileTreeBuilder b("/data", "data", 0);
    for (const char* name : {"a", "b", "c"})
        b.addFile(FileTreeBuilder::kRoot, name, kHuge);
    const auto tree = std::move(b).finish();
    const auto result = SunburstLayout::layout(tree->root(), kCanvas);
    ASSERT_EQ(result.segments.size(), 3u);
    double swept = 0;
    for (const SunburstSegment& s : result.segments) {
        EXPECT_NEAR(s.endAngle - s.startAngle, 2 * std::numbers::pi / 3, 1e-9);
        swept += s.endAngle - s.startAngle;
    }
    EXPECT_LE(swept, 2 * std::numbers::pi + 1e-9);
    EXPECT_LE(result.segments.back().endAngle, result.segments.front().startAngle + 2 * std::numbers::pi + 1e-9);
}

// Larger children come first, so a tie needs a rule: the order in which they were added. Each 5 of
// 15 is a third of the turn, so y starts 2pi/3 after x, and z 4pi/3 after it.
TEST(SunburstLayout, EqualSizesKeepTheirStoredOrder)
{
    FileTreeBuilder b("/data", "data", 0);
    for (const char* name : {"x", "y", "z"})
        b.addFile(FileTreeBuilder::kRoot, name, 5);
    const auto tree = std::move(b).finish();
    const auto result = SunburstLayout::layout(tree->root(), kCanvas);
    EXPECT_EQ(segmentNames(*tree, result.segments), (std::vector<std::string>{"x", "y", "z"}));
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_NEAR(result.segments[1].startAngle, -pi / 2 + 2 * pi / 3, kTolerance);
    EXPECT_NEAR(result.segments[2].startAngle, -pi / 2 + 4 * pi / 3, kTolerance);
}

// Pre-order puts a folder directly before its contents, so all of A's branch comes before B.
// topLevelIndex is the position of the branch in the first ring and is passed down: b11 in ring 2
// still carries B's index 1.
TEST(SunburstLayout, NestedRingsInPreOrderWithTheirBranchIndex)
{
    // A (600: a1 400, a2 200), B (400: b1 (dir: b11 400)).
    FileTreeBuilder b("/data", "data", 0);
    const auto a = b.addDirectory(FileTreeBuilder::kRoot, "A", 0);
    b.addFile(a, "a1", 400);
    b.addFile(a, "a2", 200);
    const auto bb = b.addDirectory(FileTreeBuilder::kRoot, "B", 0);
    const auto b1 = b.addDirectory(bb, "b1", 0);
    b.addFile(b1, "b11", 400);
    const auto tree = std::move(b).finish();
    const auto result = SunburstLayout::layout(tree->root(), kCanvas);

    EXPECT_EQ(segmentNames(*tree, result.segments),
              (std::vector<std::string>{"A", "a1", "a2", "B", "b1", "b11"}));
    ASSERT_EQ(result.segments.size(), 6u);
    struct Expected {
        std::int64_t ring;
        std::int64_t branch;
        double start;
        double end;
    };
    // A spans 0.6 of the turn: -pi/2 ... 0.7pi; a1 two thirds of that; B the remaining 0.4 and its chain all of it.
    const Expected expected[] = {
        {0, 0, -pi / 2, 0.7 * pi}, {1, 0, -pi / 2, 0.3 * pi},  {1, 0, 0.3 * pi, 0.7 * pi},
        {0, 1, 0.7 * pi, 1.5 * pi}, {1, 1, 0.7 * pi, 1.5 * pi}, {2, 1, 0.7 * pi, 1.5 * pi},
    };
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
        SCOPED_TRACE(i);
        const SunburstSegment& s = result.segments[i];
        EXPECT_EQ(s.ring, expected[i].ring);
        EXPECT_EQ(s.topLevelIndex, expected[i].branch);
        EXPECT_NEAR(s.startAngle, expected[i].start, kTolerance);
        EXPECT_NEAR(s.endAngle, expected[i].end, kTolerance);
        EXPECT_NEAR(s.innerRadius, 14 + 17.2 * static_cast<double>(s.ring), kTolerance);
        EXPECT_NEAR(s.outerRadius, s.innerRadius + 17.2, kTolerance);
    }
}

// A spans 252 degrees, from -pi/2 to 0.9pi. A dropped child still counts in the total, so its
// neighbours keep their true shares instead of stretching over the gap. inC fills all of C, yet
// goes with it.
TEST(SunburstLayout, ThinChildrenLeaveGapsAndTakeTheirSubtreesWithThem)
{
    // Of 1000 bytes, C (1) is 0.36 degrees: below the half-degree minimum. Inside A (700), tiny (1) is 1/700 of
    // 252 degrees, also below it.
    FileTreeBuilder b("/data", "data", 0);
    const auto a = b.addDirectory(FileTreeBuilder::kRoot, "A", 0);
    b.addFile(a, "big", 699);
    b.addFile(a, "tiny", 1);
    b.addFile(FileTreeBuilder::kRoot, "B", 299);
    const auto c = b.addDirectory(FileTreeBuilder::kRoot, "C", 0);
    b.addFile(c, "inC", 1);
    const auto tree = std::move(b).finish();
    const auto result = SunburstLayout::layout(tree->root(), kCanvas);

    EXPECT_EQ(segmentNames(*tree, result.segments), (std::vector<std::string>{"A", "big", "B"}));
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_NEAR(result.segments[1].endAngle, -pi / 2 + 699.0 / 700.0 * 1.4 * pi, kTolerance);
    // B starts where A ends and stops short of the full turn: C's share stays a gap.
    EXPECT_NEAR(result.segments[2].startAngle, 0.9 * pi, kTolerance);
    EXPECT_NEAR(result.segments[2].endAngle, 1.5 * pi - 0.002 * pi, kTolerance);

    // A point in the gap hits nothing; one just before it hits B.
    const SunburstGeometry& g = result.geometry;
    // Layout angle 0 points up while cos and sin take 0 as right, hence the pi / 2 taken off; y
    // grows downwards, so rising angles turn clockwise. B ends at 0.9pi + 0.598pi = 1.498pi, which
    // puts 1.4995pi in the gap and 1.497pi still in B. Radius 20 lies in ring 0, between 14 and
    // 31.2.
    const auto pointAt = [&](double layoutAngle, double radius) {
        return MapPoint{g.center.x + radius * std::cos(layoutAngle - pi / 2),
                        g.center.y + radius * std::sin(layoutAngle - pi / 2)};
    };
    EXPECT_EQ(SunburstLayout::hitTest(pointAt(1.4995 * pi, 20), result.segments, g), nullptr);
    const SunburstSegment* hit = SunburstLayout::hitTest(pointAt(1.497 * pi, 20), result.segments, g);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(nameOf(*tree, hit->nodeID), "B");
}

// With r = 200 the five default rings are 34.4 wide, well above the minimum width, so it is the
// ring limit that cuts the chain.
TEST(SunburstLayout, RingsStopAtTheLimit)
{
    // A chain seven folders deep: with three rings, only the first three levels get segments.
    FileTreeBuilder b("/data", "data", 0);
    auto parent = FileTreeBuilder::kRoot;
    for (int i = 1; i <= 7; ++i)
        parent = b.addDirectory(parent, numbered("d", i), 0);
    b.addFile(parent, "file", 10);
    const auto tree = std::move(b).finish();

    const auto three = SunburstLayout::layout(tree->root(), {0, 0, 400, 400}, 3);
    EXPECT_EQ(segmentNames(*tree, three.segments), (std::vector<std::string>{"d1", "d2", "d3"}));
    const auto five = SunburstLayout::layout(tree->root(), {0, 0, 400, 400});
    EXPECT_EQ(segmentNames(*tree, five.segments), (std::vector<std::string>{"d1", "d2", "d3", "d4", "d5"}));
    EXPECT_EQ(five.segments.back().ring, 4);
}

TEST(SunburstLayout, HitTestMapsRadiusToRingAndAngleToSegment)
{
    // Hand-made geometry: centre (0, 0), disc 10, five rings of 20, outer edge at 110.
    const SunburstGeometry g{{0, 0}, 10, 20, 5};
    // Node ids start at 101 and segment ids at 1, so a test that mixed up the two would fail.
    const std::vector<SunburstSegment> segments = {
        {1, 101, 0, 0, -pi / 2, pi, 10, 30},        // ring 0, left ... bottom, clockwise over the top
        {2, 102, 0, 1, pi, 1.25 * pi, 10, 30},      // ring 0, bottom-left quarter up to before 9 o'clock ends
        {3, 103, 4, 0, -pi / 2, 1.5 * pi, 90, 110}, // ring 4, the whole turn
        {4, 104, 4, 0, -pi / 2, 1.5 * pi, 90, 110}, // covered by the one before: never hit
    };
    struct Case {
        const char* what;
        MapPoint point;
        std::optional<FileNode::Id> node;
    };
    // A segment owns its start angle but not its end: straight below is exactly pi, where the
    // first segment ends and the second starts, and it goes to the second. Straight left must be
    // read as -pi/2, not as 1.5pi, or it would hit nothing.
    const Case cases[] = {
        {"left, on the disc's edge: layout angle -pi/2", {-10, 0}, 101},
        {"straight above: layout angle 0", {0, -20}, 101},
        {"right: layout angle pi/2", {20, 0}, 101},
        {"straight below: layout angle pi, start of the second", {0, 20}, 102},
        {"lower left, past the second: a gap", {-20, 1}, std::nullopt},
        {"inside the disc", {-9.999, 0}, std::nullopt},
        {"ring 2 holds nothing", {0, -60}, std::nullopt},
        {"just inside the outer edge: the first of two overlapping", {109.999, 0}, 103},
        {"exactly on the outer edge", {110, 0}, std::nullopt},
        {"outside", {0, 200}, std::nullopt},
        {"not a number", {std::nan(""), 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const SunburstSegment* hit = SunburstLayout::hitTest(c.point, segments, g);
        if (c.node) {
            ASSERT_NE(hit, nullptr) << c.what;
            EXPECT_EQ(hit->nodeID, *c.node) << c.what;
        } else {
            EXPECT_EQ(hit, nullptr) << c.what;
        }
    }
    EXPECT_EQ(SunburstLayout::hitTest({20, 0}, segments, SunburstGeometry{}), nullptr);

    // The disc leaves out its own edge. Distance 10 already belongs to ring 0, as the first case
    // above shows, so a point on the border is never in both.
    EXPECT_TRUE(SunburstLayout::isInCenterDisc({-9.999, 0}, g));
    EXPECT_FALSE(SunburstLayout::isInCenterDisc({-10, 0}, g));
    EXPECT_FALSE(SunburstLayout::isInCenterDisc({0, 0}, SunburstGeometry{}));
}

TEST(SunburstLayout, HitTestAgreesWithTheLayout)
{
    FileTreeBuilder b("/data", "data", 0);
    b.addFile(FileTreeBuilder::kRoot, "three", 3);
    b.addFile(FileTreeBuilder::kRoot, "one", 1);
    const auto tree = std::move(b).finish();
    const auto result = SunburstLayout::layout(tree->root(), kCanvas);
    const SunburstGeometry& g = result.geometry;

    // Straight left of the centre, inside ring 0: the first (largest) segment.
    const SunburstSegment* left = SunburstLayout::hitTest({g.center.x - 20, g.center.y}, result.segments, g);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(nameOf(*tree, left->nodeID), "three");
    // Below and a little left: layout angle between pi and 3pi/2.
    const SunburstSegment* lowerLeft = SunburstLayout::hitTest({g.center.x - 10, g.center.y + 20}, result.segments, g);
    ASSERT_NE(lowerLeft, nullptr);
    EXPECT_EQ(nameOf(*tree, lowerLeft->nodeID), "one");
    // Ring 1 is empty: files have no children.
    EXPECT_EQ(SunburstLayout::hitTest({g.center.x - 40, g.center.y}, result.segments, g), nullptr);

    // nodeAt looks up the nodeID of the segment it hit in the index. With an empty index it
    // returns null although the point hits a segment, so the index has to be built from the tree
    // that was laid out.
    const MapNodeIndex index(tree->root());
    const FileNode* node = SunburstLayout::nodeAt({g.center.x - 20, g.center.y}, result.segments, g, index);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name(), "three");
    EXPECT_EQ(SunburstLayout::nodeAt({g.center.x - 20, g.center.y}, result.segments, g, MapNodeIndex()), nullptr);
    EXPECT_EQ(SunburstLayout::nodeAt(g.center, result.segments, g, index), nullptr); // the centre disc
}
