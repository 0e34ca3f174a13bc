#pragma once

namespace vostrand {

// A point in a map's canvas space (points, y growing downwards).
struct MapPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const MapPoint&, const MapPoint&) = default;
};

// An axis-aligned rectangle in a map's canvas space: origin at its minimum corner, y growing downwards.
struct MapRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }

    // Half-open: a point on the right or bottom edge lies outside, so neighbouring tiles never both claim it
    // (QRectF::contains would include those edges).
    bool contains(MapPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    friend bool operator==(const MapRect&, const MapRect&) = default;
};

} // namespace vostrand
