#include "Vostrand/maps/TreemapLayout.h"
#include "maps/MapTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vostrand;
using maptest::expectRectNear;

namespace {

struct SquarifyCase {
    const char* name;
    std::vector<double> areas;
    MapRect bounds;
    std::vector<MapRect> expected;
};

// Expected rectangles worked out by hand from the row rule: grow a row along the shorter side while its worst
// side ratio does not get worse (ties join), place it, recurse into the rest.
const SquarifyCase kCases[] = {
    // The classic example: a column of the two 6s (width 3), then the band 4,3 across the top of the 3 x 4 rest
    // (height 7/3), then 2, 2 and 1 as single columns in the 3 x 5/3 strip left below it.
    {"classic",
     {6, 6, 4, 3, 2, 2, 1},
     {0, 0, 6, 4},
     {{0, 0, 3, 2},
      {0, 2, 3, 2},
      {3, 0, 12.0 / 7, 7.0 / 3},
      {3 + 12.0 / 7, 0, 9.0 / 7, 7.0 / 3},
      {3, 7.0 / 3, 1.2, 5.0 / 3},
      {4.2, 7.0 / 3, 1.2, 5.0 / 3},
      {5.4, 7.0 / 3, 0.6, 5.0 / 3}}},
    // The same cut scaled by 100 and moved: every rectangle keeps to the bounds' origin.
    {"classic moved",
     {60000, 60000, 40000, 30000, 20000, 20000, 10000},
     {10, 20, 600, 400},
     {{10, 20, 300, 200},
      {10, 220, 300, 200},
      {310, 20, 1200.0 / 7, 700.0 / 3},
      {310 + 1200.0 / 7, 20, 900.0 / 7, 700.0 / 3},
      {310, 20 + 700.0 / 3, 120, 500.0 / 3},
      {430, 20 + 700.0 / 3, 120, 500.0 / 3},
      {550, 20 + 700.0 / 3, 60, 500.0 / 3}}},
    // Ties join the row: one full-width column, so the halves are top and bottom, not left and right.
    {"two equal in a square", {2, 2}, {0, 0, 2, 2}, {{0, 0, 2, 1}, {0, 1, 2, 1}}},
    // Tall space: the row is a band along the top; adding 1 would worsen it, so 1 gets the rest.
    {"tall band", {3, 1}, {0, 0, 1, 4}, {{0, 0, 1, 3}, {0, 3, 1, 1}}},
    // A single area takes the whole rectangle whatever its size.
    {"single", {5}, {1, 2, 3, 4}, {{1, 2, 3, 4}}},
    // No room: one zero rectangle per area.
    {"zero width", {1, 2}, {5, 5, 0, 4}, {{}, {}}},
    {"no areas", {}, {0, 0, 10, 10}, {}},
};

} // namespace

TEST(Squarify, CutsRowsAlongTheShorterSide)
{
    for (const SquarifyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<MapRect> rects = TreemapLayout::squarify(c.areas, c.bounds);
        ASSERT_EQ(rects.size(), c.expected.size());
        for (std::size_t i = 0; i < rects.size(); ++i)
            expectRectNear(rects[i], c.expected[i], maptest::numbered("rectangle ", static_cast<long>(i)));
    }
}

TEST(Squarify, RectanglesTileTheBoundsWithTheirAreas)
{
    const std::vector<double> areas = {37, 21, 13, 8, 5, 3, 2, 1, 1};
    const MapRect bounds{3, 7, 13, 7}; // area 91 = sum of the areas
    const std::vector<MapRect> rects = TreemapLayout::squarify(areas, bounds);
    ASSERT_EQ(rects.size(), areas.size());
    double covered = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        EXPECT_NEAR(rects[i].width * rects[i].height, areas[i], 1e-9) << i;
        EXPECT_GE(rects[i].minX(), bounds.minX() - 1e-9);
        EXPECT_GE(rects[i].minY(), bounds.minY() - 1e-9);
        EXPECT_LE(rects[i].maxX(), bounds.maxX() + 1e-9);
        EXPECT_LE(rects[i].maxY(), bounds.maxY() + 1e-9);
        for (std::size_t j = 0; j < i; ++j) {
            const double overlapW = std::min(rects[i].maxX(), rects[j].maxX()) - std::max(rects[i].x, rects[j].x);
            const double overlapH = std::min(rects[i].maxY(), rects[j].maxY()) - std::max(rects[i].y, rects[j].y);
            EXPECT_FALSE(overlapW > 1e-9 && overlapH > 1e-9) << i << " overlaps " << j;
        }
        covered += rects[i].width * rects[i].height;
    }
    EXPECT_NEAR(covered, 91, 1e-9);
}
