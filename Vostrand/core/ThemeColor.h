#pragma once

#include <QColor>

namespace vostrand {

// A colour with a light and a dark value, resolved by the appearance it is drawn in; and the five theme colours,
// each made once on first use.
struct ThemeColor {
    QColor light;
    QColor dark;

    QColor resolved(bool isDark) const { return isDark ? dark : light; }

    // Accent: one value for both appearances.
    static const ThemeColor& vostrandCyan();
    static const ThemeColor& vostrandBg();
    static const ThemeColor& vostrandCard();
    static const ThemeColor& vostrandElevated();
    static const ThemeColor& vostrandBorder();
};

} // namespace vostrand
