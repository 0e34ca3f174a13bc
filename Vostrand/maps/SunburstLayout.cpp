/*
 * Turns a folder's descendants into rings of angular segments and finds the segment under a point.
 * `layout` fixes the circle's geometry first, then a depth-first recursion gives each child a
 * slice of its parent's angle and appends the segments to one shared list. The hit tests invert
 * that: distance from the centre gives the ring, direction gives the angle, and a scan of the list
 * finds the match. They therefore need the segments and the geometry of the same run.
 */
#include "Vostrand/maps/SunburstLayout.h"

#include "Vostrand/maps/MapItemIds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace vostrand::SunburstLayout {

namespace {

struct Run {
    std::int64_t maxRings;
    const SunburstGeometry& geometry;
    std::vector<SunburstSegment>& segments;
};

// The real sum of the children's sizes: in floating point, so sizes that saturate 64 bits still share one turn
// (a saturated integer total would give each of them the whole span).
double nonEmptyChildrenTotal(const FileNode& folder)
{
    double total = 0;
    for (const FileNode& child : folder.children()) {
        if (child.size() == 0)
            break; // sorted largest first: the rest are empty too
        total += static_cast<double>(child.size());
    }
    return total;
}

// Splits the angle range among the folder's children and recurses with each child's own slice.
// `topLevelIndex` is empty only in the call from `layout`, where each child's position becomes its
// branch; deeper calls pass that number on unchanged.
void layoutChildren(const FileNode& folder, std::int64_t ring, double startAngle, double endAngle,
                    std::optional<std::int64_t> topLevelIndex, const Run& run)
{
    if (ring >= run.maxRings)
        return;
    const double total = nonEmptyChildrenTotal(folder);
    if (!(total > 0))
        return;
    const double span = endAngle - startAngle;
    if (!(span > 0))
        return;
    const double inner = run.geometry.centerRadius + static_cast<double>(ring) * run.geometry.ringWidth;
    const double outer = inner + run.geometry.ringWidth;

    double angle = startAngle;
    std::int64_t position = 0;
    for (const FileNode& child : folder.children()) {
        if (child.size() == 0)
            break;
        // The total includes children too narrow to draw, so sizes 300 and 100 over a full turn
        // get 270 and 90 degrees. The cap keeps rounding from carrying the last child past the
        // parent's end.
        const double sweep = std::min(static_cast<double>(child.size()) / total * span, endAngle - angle);
        // Children are sorted largest first, so once one is too narrow every later one is as well: the rest of
        // the range stays a gap.
        if (sweep < kMinimumSweep)
            break;
        const std::int64_t branch = topLevelIndex.value_or(position);
        const double end = angle + sweep;
        run.segments.push_back({newMapItemId(), child.id(), ring, branch, angle, end, inner, outer});
        if (child.isDirectory() && !child.children().empty())
            layoutChildren(child, ring + 1, angle, end, branch, run);
        angle = end;
        ++position;
    }
}

double distance(MapPoint a, MapPoint b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

SunburstLayoutResult layout(const FileNode& node, MapRect rect, std::int64_t maxRings)
{
    SunburstLayoutResult result;
    SunburstGeometry& geometry = result.geometry;
    geometry.center = {rect.midX(), rect.midY()};
    geometry.maxRings = maxRings;
    const double radius = std::min(rect.width, rect.height) * 0.5;
    if (!(radius > 0))
        return result;
    geometry.centerRadius = kCenterRadiusShare * radius;
    if (maxRings < 1)
        return result; // no rings to fill; a ring width of 0 also makes every hit test miss
    geometry.ringWidth = (radius - geometry.centerRadius) / static_cast<double>(maxRings);
    // A 140-point square with five rings has radius 70, centre radius 9.8 and ring width 12.04, so
    // it is filled. At 139 points the width is about 11.95 and only the geometry is returned.
    if (!(geometry.ringWidth >= kMinimumRingWidth) || node.size() == 0)
        return result;
    layoutChildren(node, 0, kStartAngle, kEndAngle, std::nullopt, {maxRings, geometry, result.segments});
    return result;
}

const SunburstSegment* hitTest(MapPoint point, std::span<const SunburstSegment> segments,
                               const SunburstGeometry& geometry)
{
    if (!(geometry.ringWidth > 0))
        return nullptr;
    const double d = distance(point, geometry.center);
    const double outerEdge = geometry.centerRadius + static_cast<double>(geometry.maxRings) * geometry.ringWidth;
    if (!(d >= geometry.centerRadius && d <= outerEdge))
        return nullptr;
    // Truncation picks the ring: with centre radius 14 and ring width 17.2, distance 50 gives 36 /
    // 17.2 = 2.09, so ring 2. On the outer edge the quotient can reach maxRings, which the next
    // check rejects.
    const auto ring = static_cast<std::int64_t>((d - geometry.centerRadius) / geometry.ringWidth);
    if (ring < 0 || ring >= geometry.maxRings)
        return nullptr;
    // Directly left of the centre atan2 gives pi, the sum is 3pi/2, which is kEndAngle, and the
    // second loop wraps it to kStartAngle, where the first segment begins.
    double angle = std::atan2(point.y - geometry.center.y, point.x - geometry.center.x) + std::numbers::pi / 2;
    while (angle < kStartAngle)
        angle += 2 * std::numbers::pi;
    while (angle >= kEndAngle)
        angle -= 2 * std::numbers::pi;
    const auto hit = std::find_if(segments.begin(), segments.end(), [&](const SunburstSegment& s) {
        return s.ring == ring && s.startAngle <= angle && angle < s.endAngle;
    });
    return hit == segments.end() ? nullptr : &*hit;
}

const FileNode* nodeAt(MapPoint point, std::span<const SunburstSegment> segments, const SunburstGeometry& geometry,
                       const MapNodeIndex& index)
{
    const SunburstSegment* segment = hitTest(point, segments, geometry);
    return segment ? index.find(segment->nodeID) : nullptr;
}

bool isInCenterDisc(MapPoint point, const SunburstGeometry& geometry)
{
    return distance(point, geometry.center) < geometry.centerRadius;
}

} // namespace vostrand::SunburstLayout
