#pragma once

#include "Vostrand/core/ColorScheme.h"
#include "Vostrand/core/RgbColor.h"

#include <QColor>

// Colour shorthands of the map painters: white x / black x at opacity x, grey x opaque with all channels x.
namespace vostrand::MapColors {

inline QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity));
}
inline QColor black(double opacity)
{
    return QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity));
}
inline QColor grey(double level)
{
    const auto v = static_cast<float>(level);
    return QColor::fromRgbF(v, v, v, 1);
}
inline QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}
inline QColor fromRgb(RgbColor c, double opacity = 1)
{
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(opacity));
}
inline bool isDark(ColorScheme scheme)
{
    return scheme == ColorScheme::dark;
}

} // namespace vostrand::MapColors
