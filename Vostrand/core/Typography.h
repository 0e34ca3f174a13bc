#pragma once

#include <QFont>
#include <QLatin1String>

// The text styles every view uses: "Montserrat" for text, "JetBrains Mono" for figures and code-like text. Sizes are
// Qt pixel sizes. A family that is not installed falls back to the system's choice without complaint.
namespace vostrand::Typography {

inline constexpr QLatin1String montserratFamily {"Montserrat"};
inline constexpr QLatin1String jetbrainsMonoFamily {"JetBrains Mono"};

enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2,
};

int pixelSize(TextStyle style);

QFont montserrat(TextStyle style, QFont::Weight weight = QFont::Normal);
// Fixed pitch, so every digit has the same width.
QFont jetbrainsMono(TextStyle style, QFont::Weight weight = QFont::Normal);

// Made once on first use (needs the GUI application).
const QFont& vostrandCaption();   // Montserrat 11
const QFont& vostrandMono();      // JetBrains Mono 13
const QFont& vostrandMonoSmall(); // JetBrains Mono 11

// Registers the bundled font files with the application; returns how many loaded. Call once after the GUI
// application exists.
int registerFonts();

} // namespace vostrand::Typography
