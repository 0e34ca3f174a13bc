/*
 * Turns text styles into Qt fonts: pixelSize() gives the size, make() builds the font and
 * monospaced() adds the fixed-pitch hints. The bundled families are found by name, so
 * registerFonts() has to run before text is drawn with them.
 */
#include "Vostrand/core/Typography.h"

#include <QDirIterator>
#include <QFontDatabase>

namespace vostrand::Typography {

namespace {

QFont make(QLatin1String family, int size, QFont::Weight weight)
{
    QFont font {QString(family)};
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QFont monospaced(QFont font)
{
    // Both hints steer Qt's font matching towards another monospaced face when the named family is
    // missing, which keeps columns of figures aligned.
    font.setFixedPitch(true);
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 34;
    case TextStyle::title:
        return 28;
    case TextStyle::title2:
        return 22;
    case TextStyle::title3:
        return 20;
    case TextStyle::headline:
        return 17;
    case TextStyle::subheadline:
        return 15;
    case TextStyle::body:
        return 17;
    case TextStyle::callout:
        return 16;
    case TextStyle::footnote:
        return 13;
    case TextStyle::caption:
        return 12;
    case TextStyle::caption2:
        return 11;
    }
    // Reached only by a value outside the enumerators, which then gets the body size. Without a
    // default label the compiler can warn about an unhandled style.
    return 17;
}

QFont montserrat(TextStyle style, QFont::Weight weight)
{
    return make(montserratFamily, pixelSize(style), weight);
}

QFont jetbrainsMono(TextStyle style, QFont::Weight weight)
{
    return monospaced(make(jetbrainsMonoFamily, pixelSize(style), weight));
}

const QFont& vostrandCaption()
{
    static const QFont font = make(montserratFamily, 11, QFont::Normal);
    return font;
}

const QFont& vostrandMono()
{
    static const QFont font = monospaced(make(jetbrainsMonoFamily, 13, QFont::Normal));
    return font;
}

const QFont& vostrandMonoSmall()
{
    static const QFont font = monospaced(make(jetbrainsMonoFamily, 11, QFont::Normal));
    return font;
}

int registerFonts()
{
    int loaded = 0;
    QDirIterator it(QStringLiteral(":/vostrand/fonts"), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")});
    while (it.hasNext()) {
        // Qt returns -1 for a file it cannot load; that file is left out of the count and the loop
        // goes on.
        if (QFontDatabase::addApplicationFont(it.next()) >= 0)
            ++loaded;
    }
    return loaded;
}

} // namespace vostrand::Typography
