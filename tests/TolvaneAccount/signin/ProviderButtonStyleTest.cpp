/*
 * Checks three pieces the sign-in screen is built from, without loading the screen: the colour set
 * of the dark and the light style, the equality and names of phases, and the tinting of bundled
 * icons. The colour and phase tests compare plain values. The icon test goes further: it decodes
 * the returned data URL, renders the SVG into an image and looks for the requested colour among
 * the pixels. The tests share no state beyond the constant accent colour, so they can run in any
 * order.
 */
#include "TolvaneAccount/signin/TolvaneProviderButtonStyle.h"
#include "TolvaneAccount/signin/TolvaneSignIn.h"
#include "TolvaneAccount/signin/TolvaneSignInPhase.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Components written as the tables give them (0..1), rounded to 8 bits the way QColor stores them.
QRgb rgba(double red, double green, double blue, double alpha = 1.0)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)).rgba();
}

// Both styles are built from this one accent, so the email button's expected fill below is the
// same value in either case.
const QColor accent = QColor(0x06, 0xb6, 0xd4);

} // namespace

// One table drives both styles, so a new role needs one row holding its accessor and its two
// expected colours.
TEST(TolvaneProviderButtonStyle, GivesEveryRoleColourOfBothCases)
{
    const auto dark = TolvaneProviderButtonStyle::dark(accent);
    const auto light = TolvaneProviderButtonStyle::light(accent);
    struct Role {
        const char* name;
        // A pointer to a const accessor lets the loop call the same role on the dark and on the
        // light style.
        QColor (TolvaneProviderButtonStyle::*colour)() const;
        QRgb dark;
        QRgb light;
    };
    // Alpha is part of the comparison: secondaryText and primaryText share their red, green and
    // blue and differ in the 0.6. The Apple pair swaps black and white between the cases, while
    // emailFill keeps the accent and changes just the content on it.
    const Role roles[] = {
        {"primaryText", &TolvaneProviderButtonStyle::primaryText, rgba(1, 1, 1), rgba(0.10, 0.10, 0.12)},
        {"title", &TolvaneProviderButtonStyle::title, rgba(0.96, 0.95, 1.00), rgba(0.10, 0.10, 0.12)},
        {"secondaryText", &TolvaneProviderButtonStyle::secondaryText, rgba(1, 1, 1, 0.6),
         rgba(0.10, 0.10, 0.12, 0.6)},
        {"errorText", &TolvaneProviderButtonStyle::errorText, rgba(1.00, 0.45, 0.42), rgba(0.75, 0.18, 0.16)},
        {"textOnAccent", &TolvaneProviderButtonStyle::textOnAccent, rgba(1, 1, 1), rgba(0.12, 0.10, 0.08)},
        {"offlineOutline", &TolvaneProviderButtonStyle::offlineOutline, rgba(1, 1, 1, 0.21),
         rgba(0.10, 0.10, 0.12, 0.21)},
        {"appleFill", &TolvaneProviderButtonStyle::appleFill, rgba(1, 1, 1), rgba(0, 0, 0)},
        {"appleContent", &TolvaneProviderButtonStyle::appleContent, rgba(0, 0, 0), rgba(1, 1, 1)},
        {"googleFill", &TolvaneProviderButtonStyle::googleFill, rgba(0.075, 0.075, 0.08), rgba(1, 1, 1)},
        {"googleOutline", &TolvaneProviderButtonStyle::googleOutline, rgba(0.235, 0.251, 0.263),
         rgba(0.86, 0.87, 0.88)},
        {"googleContent", &TolvaneProviderButtonStyle::googleContent, rgba(0.89, 0.89, 0.89),
         rgba(0.12, 0.12, 0.13)},
        {"emailFill", &TolvaneProviderButtonStyle::emailFill, accent.rgba(), accent.rgba()},
        {"emailContent", &TolvaneProviderButtonStyle::emailContent, rgba(1, 1, 1), rgba(0.12, 0.10, 0.08)},
        {"cancelText", &TolvaneProviderButtonStyle::cancelText, rgba(1, 1, 1, 0.65), rgba(0.12, 0.12, 0.13, 0.65)},
    };
    for (const auto& role : roles) {
        EXPECT_EQ((dark.*role.colour)().rgba(), role.dark) << "dark " << role.name;
        EXPECT_EQ((light.*role.colour)().rgba(), role.light) << "light " << role.name;
    }
    EXPECT_TRUE(dark.isDark());
    EXPECT_FALSE(light.isDark());
    EXPECT_EQ(light.accent(), accent);
}

TEST(TolvaneSignInPhase, EqualsByKindAndForErrorsByMessage)
{
    // A default-constructed phase has to equal ready.
    EXPECT_EQ(TolvaneSignInPhase(), TolvaneSignInPhase::ready());
    EXPECT_EQ(TolvaneSignInPhase::error("a"), TolvaneSignInPhase::error("a"));
    EXPECT_NE(TolvaneSignInPhase::error("a"), TolvaneSignInPhase::error("b"));
    // An error with an empty message is still an error; the kind decides before the message does.
    EXPECT_NE(TolvaneSignInPhase::error(""), TolvaneSignInPhase::ready());
    EXPECT_NE(TolvaneSignInPhase::busy(), TolvaneSignInPhase::offline());
    EXPECT_EQ(TolvaneSignInPhase::offline().name(), QStringLiteral("offline"));
    EXPECT_EQ(TolvaneSignInPhase::error("x").name(), QStringLiteral("error"));
}

TEST(TolvaneSignIn, TintsBundledIconsAndRefusesOtherNames)
{
    TolvaneSignIn signIn;
    for (const char* name : {"apple-logo", "envelope-fill", "wifi-slash", "checkmark-square-fill", "square"}) {
        const QUrl url = signIn.tintedIcon(QString::fromLatin1(name), QColor(255, 0, 0));
        ASSERT_TRUE(url.toString().startsWith(QLatin1String("data:image/svg+xml;base64,"))) << name;
        // The SVG is the part after the first comma of the data URL, in base64.
        const QByteArray svg = QByteArray::fromBase64(url.toString().section(QLatin1Char(','), 1).toLatin1());
        // A leftover currentColor would mean that the tint was not written into this place of the
        // SVG.
        EXPECT_FALSE(svg.contains("currentColor")) << name;
        QSvgRenderer renderer(svg);
        ASSERT_TRUE(renderer.isValid()) << name;
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so without the fill leftover memory could pass for
        // the red looked for below.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        // The painter is ended before the pixels are read, so that the drawing is complete and the
        // image is free of it.
        painter.end();
        // The comparison leaves out alpha: a half-covered red edge pixel counts, while an
        // untouched transparent one reads as black and does not.
        bool sawRed = false;
        for (int y = 0; y < 48 && !sawRed; ++y)
            for (int x = 0; x < 48 && !sawRed; ++x)
                sawRed = image.pixelColor(x, y).rgb() == qRgb(255, 0, 0);
        EXPECT_TRUE(sawRed) << name << " is not drawn in the colour asked for";
    }
    // An unknown name and one that climbs out of the icon folder both give an empty URL, even
    // though the second ends in a bundled name.
    EXPECT_TRUE(signIn.tintedIcon(QStringLiteral("missing"), Qt::red).isEmpty());
    EXPECT_TRUE(signIn.tintedIcon(QStringLiteral("../apple-logo"), Qt::red).isEmpty());
}
