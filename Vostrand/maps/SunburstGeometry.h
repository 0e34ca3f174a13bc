#pragma once

#include "Vostrand/maps/MapRect.h"

#include <cstdint>

namespace vostrand {

// The circle one sunburst layout run filled. Rings are numbered 0 to maxRings - 1 from the centre outwards.
struct SunburstGeometry {
    // In the coordinate space of the rectangle given to the layout.
    MapPoint center;
    double centerRadius = 0;
    // Radial thickness of every ring.
    double ringWidth = 0;
    std::int64_t maxRings = 0;

    friend bool operator==(const SunburstGeometry&, const SunburstGeometry&) = default;
};

} // namespace vostrand
