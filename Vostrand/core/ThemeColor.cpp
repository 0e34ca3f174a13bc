#include "Vostrand/core/ThemeColor.h"

#include "Vostrand/core/HexColor.h"

namespace vostrand {

namespace {

ThemeColor pair(QStringView light, QStringView dark)
{
    return ThemeColor {colorFromHex(light), colorFromHex(dark)};
}

} // namespace

const ThemeColor& ThemeColor::vostrandCyan()
{
    static const ThemeColor color = pair(u"06b6d4", u"06b6d4");
    return color;
}

const ThemeColor& ThemeColor::vostrandBg()
{
    static const ThemeColor color = pair(u"f8f8f8", u"0a0a0a");
    return color;
}

const ThemeColor& ThemeColor::vostrandCard()
{
    static const ThemeColor color = pair(u"ffffff", u"141414");
    return color;
}

const ThemeColor& ThemeColor::vostrandElevated()
{
    static const ThemeColor color = pair(u"f0f0f0", u"1a1a1a");
    return color;
}

const ThemeColor& ThemeColor::vostrandBorder()
{
    static const ThemeColor color = pair(u"d4d4d4", u"262626");
    return color;
}

} // namespace vostrand
