/*
 * Builds light and dark colour pairs, each held in a function-local static that is constructed on
 * the first call and then returned by reference for the rest of the run. Pairs given as hex digits
 * go through pair(); those defined by opacity use black() and white(), which let the surface
 * beneath show through when alpha is below 1. Callers receive both values and choose with
 * resolved(), so a change of appearance rebuilds nothing here.
 */
#include "Vostrand/core/ThemeColor.h"

#include "Vostrand/core/HexColor.h"

namespace vostrand {

namespace {

// The light value comes first; both parameters share a type, so swapped arguments would compile
// and merely reverse the appearances.
ThemeColor pair(QStringView light, QStringView dark)
{
    return ThemeColor {colorFromHex(light), colorFromHex(dark)};
}

// Alpha is an opacity from 0 to 1, not 0 to 255; Qt returns an invalid colour for a value outside
// that range.
QColor black(float alpha)
{
    return QColor::fromRgbF(0, 0, 0, alpha);
}

QColor white(float alpha)
{
    return QColor::fromRgbF(1, 1, 1, alpha);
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

const ThemeColor& ThemeColor::text()
{
    static const ThemeColor color = pair(u"1c1c1e", u"f2f2f2");
    return color;
}

const ThemeColor& ThemeColor::primaryText()
{
    // Opacity rather than a fixed grey lets the label follow its surface: 0.85 black over pure
    // white leaves 0.15 of the white, about 38 of 255.
    static const ThemeColor color {black(0.85f), white(0.85f)};
    return color;
}

const ThemeColor& ThemeColor::secondaryText()
{
    static const ThemeColor color {black(0.5f), white(0.55f)};
    return color;
}

const ThemeColor& ThemeColor::tertiaryText()
{
    static const ThemeColor color {black(0.3f), white(0.35f)};
    return color;
}

const ThemeColor& ThemeColor::quaternaryText()
{
    static const ThemeColor color {black(0.25f), white(0.25f)};
    return color;
}

const ThemeColor& ThemeColor::placeholderText()
{
    static const ThemeColor color = pair(u"8e8e93", u"8e8e93");
    return color;
}

const ThemeColor& ThemeColor::segmentText()
{
    static const ThemeColor color = pair(u"4a4a4a", u"c8c8c8");
    return color;
}

const ThemeColor& ThemeColor::mapCaption()
{
    static const ThemeColor color = pair(u"666666", u"999999");
    return color;
}

const ThemeColor& ThemeColor::textOnFill()
{
    static const ThemeColor color = pair(u"ffffff", u"ffffff");
    return color;
}

const ThemeColor& ThemeColor::defaultButtonText()
{
    static const ThemeColor color = pair(u"0a0a0a", u"0a0a0a");
    return color;
}

const ThemeColor& ThemeColor::destructive()
{
    static const ThemeColor color = pair(u"ff3b30", u"ff453a");
    return color;
}

const ThemeColor& ThemeColor::warning()
{
    static const ThemeColor color = pair(u"ff9500", u"ff9f0a");
    return color;
}

const ThemeColor& ThemeColor::success()
{
    static const ThemeColor color = pair(u"34c759", u"30d158");
    return color;
}

const ThemeColor& ThemeColor::shadow()
{
    static const ThemeColor color {black(1), black(1)};
    return color;
}

const ThemeColor& ThemeColor::cardShadowRing()
{
    // Overlapping rings compound: six at 0.08 / 6, about 0.0133 each, give 1 - 0.9867^6, about
    // 0.077, and six at 0.4 / 6 give about 0.34. The divisor must change with the number of rings
    // drawn.
    static const ThemeColor color {black(0.08f / 6), black(0.4f / 6)};
    return color;
}

const ThemeColor& ThemeColor::sizeBarTrack()
{
    static const ThemeColor color {black(0.06f), white(0.07f)};
    return color;
}

const ThemeColor& ThemeColor::alternateRow()
{
    // Mid grey at 5% shows on either appearance: over white it gives 0.975, over black 0.025.
    static const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.05f);
    static const ThemeColor color {grey, grey};
    return color;
}

const ThemeColor& ThemeColor::controlFill()
{
    static const ThemeColor color {white(1), white(0.08f)};
    return color;
}

const ThemeColor& ThemeColor::controlFillPressed()
{
    // Pressing darkens the light fill and, by doubling 0.08 to 0.16, brightens the dark one.
    static const ThemeColor color {colorFromHex(u"ececec"), white(0.16f)};
    return color;
}

const ThemeColor& ThemeColor::controlBorder()
{
    static const ThemeColor color {black(0.28f), white(0.28f)};
    return color;
}

// The settings window, the only user of the next four today, is always dark; the light values are the platform's
// grey counterparts.
const ThemeColor& ThemeColor::controlLight()
{
    static const ThemeColor color = pair(u"d1d1d6", u"3a3a3c");
    return color;
}

const ThemeColor& ThemeColor::controlMidlight()
{
    static const ThemeColor color = pair(u"e5e5ea", u"2c2c2e");
    return color;
}

const ThemeColor& ThemeColor::switchTrack()
{
    static const ThemeColor color = pair(u"e9e9ea", u"48484a");
    return color;
}

const ThemeColor& ThemeColor::switchKnob()
{
    static const ThemeColor color = pair(u"ffffff", u"ffffff");
    return color;
}

} // namespace vostrand
