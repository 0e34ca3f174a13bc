#pragma once

#include <QColor>

namespace vostrand {

// A colour with a light and a dark value, resolved by the appearance it is drawn in; the five theme colours and the
// text, state and control colours the views share, each made once on first use.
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

    // Opaque text on the theme's surfaces: menus, dialogs, sheets, text fields.
    static const ThemeColor& text();
    // The label hierarchy: black or white at falling opacity.
    static const ThemeColor& primaryText();
    static const ThemeColor& secondaryText();
    static const ThemeColor& tertiaryText();
    static const ThemeColor& quaternaryText();
    static const ThemeColor& placeholderText();
    // The labels of a segmented picker's unchosen segments.
    static const ThemeColor& segmentText();
    // The line a map shows while its layout is built.
    static const ThemeColor& mapCaption();
    // Labels and glyphs on a filled control (the accent or the destructive red).
    static const ThemeColor& textOnFill();
    // The label of a dialog's default button, dark on the accent for contrast.
    static const ThemeColor& defaultButtonText();

    static const ThemeColor& destructive();
    static const ThemeColor& warning();
    static const ThemeColor& success();

    static const ThemeColor& shadow();
    // One ring of a card's soft shadow; the card draws six of them.
    static const ThemeColor& cardShadowRing();
    // The track under a size bar.
    static const ThemeColor& sizeBarTrack();
    // Every other row of a table.
    static const ThemeColor& alternateRow();

    // A check box's box, pressed box and outline.
    static const ThemeColor& controlFill();
    static const ThemeColor& controlFillPressed();
    static const ThemeColor& controlBorder();
    // The style's bevel shades for buttons and fields (Qt's palette light and midlight).
    static const ThemeColor& controlLight();
    static const ThemeColor& controlMidlight();
    // A switch's track when off, and its knob.
    static const ThemeColor& switchTrack();
    static const ThemeColor& switchKnob();
};

} // namespace vostrand
