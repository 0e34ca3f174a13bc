#pragma once

#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/MapRect.h"
#include "Vostrand/maps/SunburstGeometry.h"
#include "Vostrand/maps/SunburstSegment.h"
#include "Vostrand/filetree/FileTree.h"

#include <numbers>
#include <span>
#include <vector>

namespace vostrand {

struct SunburstLayoutResult {
    // Depth-first pre-order: each segment right before its descendants, siblings largest first.
    std::vector<SunburstSegment> segments;
    SunburstGeometry geometry;
};

// The radial map: one folder in a centre disc and up to maxRings rings of its descendants, each child an annular
// segment whose angle is its share of its parent's angle. Children narrower than half a degree are left as gaps
// with their whole subtrees, so the work follows what is drawn, not the size of the tree below it.
//
// Pure functions: `layout` reads the immutable tree and may run on any thread; the hit tests read only their
// arguments.
namespace SunburstLayout {

inline constexpr std::int64_t kDefaultMaxRings = 5;
inline constexpr double kStartAngle = -std::numbers::pi / 2;
inline constexpr double kEndAngle = 3 * std::numbers::pi / 2;
// Half a degree: a narrower child gets no segment.
inline constexpr double kMinimumSweep = std::numbers::pi / 360;
// Rings thinner than this leave the chart empty apart from the centre disc.
inline constexpr double kMinimumRingWidth = 12;
inline constexpr double kCenterRadiusShare = 0.14;

// Segments for the descendants of `node` (which is the centre disc and gets none) within `rect`.
SunburstLayoutResult layout(const FileNode& node, MapRect rect, std::int64_t maxRings = kDefaultMaxRings);

// The segment under the point, or nullptr in the centre disc, outside the rings or in a gap. A point exactly on
// the centre disc's edge is in ring 0; one exactly on the outer edge is outside.
const SunburstSegment* hitTest(MapPoint point, std::span<const SunburstSegment> segments,
                               const SunburstGeometry& geometry);

// The node of the segment under the point, or nullptr when there is no segment or the index does not resolve it.
const FileNode* nodeAt(MapPoint point, std::span<const SunburstSegment> segments, const SunburstGeometry& geometry,
                       const MapNodeIndex& index);

// Strictly inside the centre disc (a click there goes up one folder).
bool isInCenterDisc(MapPoint point, const SunburstGeometry& geometry);

} // namespace SunburstLayout

} // namespace vostrand
