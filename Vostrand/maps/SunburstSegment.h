#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <cstdint>

namespace vostrand {

// One annular segment of the sunburst. Angles are layout angles in radians: one turn from -pi/2 to 3pi/2, drawn at
// angle - pi/2 in the canvas (y down), so ring 0 starts at 9 o'clock and runs clockwise.
struct SunburstSegment {
    // Fresh on every layout run (newMapItemId): segments of two runs never share ids.
    FileNode::Id id = 0;
    FileNode::Id nodeID = 0;
    // 0 for the children of the folder in the centre, 1 for theirs, and so on.
    std::int64_t ring = 0;
    // Position of the ring-0 ancestor among the centre folder's children; picks the branch colour.
    std::int64_t topLevelIndex = 0;
    double startAngle = 0;
    double endAngle = 0;
    double innerRadius = 0;
    double outerRadius = 0;

    friend bool operator==(const SunburstSegment&, const SunburstSegment&) = default;
};

} // namespace vostrand
