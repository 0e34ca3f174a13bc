#pragma once

namespace vostrand {

// An opaque sRGB colour, components 0...1. Views convert it with QColor::fromRgbF.
struct RgbColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(const RgbColor&, const RgbColor&) = default;
};

} // namespace vostrand
