/*
 * Pins the type scale, the font families and the build's version strings. Sizes and weights are
 * read from the QFont objects that Typography builds, which shows what was requested. Whether
 * those families really exist is a separate question, answered by registering the bundled fonts
 * and asking Qt what it matched.
 */
#include "Vostrand/settings/Constants.h"
#include "Vostrand/core/Typography.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

using namespace vostrand;
using Typography::TextStyle;

TEST(Typography, TextStyleSizes)
{
    const std::pair<TextStyle, int> cases[] = {
        {TextStyle::largeTitle, 34}, {TextStyle::title, 28},       {TextStyle::title2, 22},  {TextStyle::title3, 20},
        {TextStyle::headline, 17},   {TextStyle::subheadline, 15}, {TextStyle::body, 17},    {TextStyle::callout, 16},
        {TextStyle::footnote, 13},   {TextStyle::caption, 12},     {TextStyle::caption2, 11},
    };
    // Both families must follow the one size table, so text and monospaced text of the same style
    // line up.
    for (const auto& [style, size] : cases) {
        EXPECT_EQ(Typography::pixelSize(style), size);
        EXPECT_EQ(Typography::montserrat(style).pixelSize(), size);
        EXPECT_EQ(Typography::jetbrainsMono(style).pixelSize(), size);
    }
    // A value outside the enumeration falls back to 17, the size of body.
    EXPECT_EQ(Typography::pixelSize(static_cast<TextStyle>(99)), 17);
}

TEST(Typography, FamiliesWeightsAndFixedFonts)
{
    const QFont semibold = Typography::montserrat(TextStyle::headline, QFont::DemiBold);
    EXPECT_EQ(semibold.family(), QStringLiteral("Montserrat"));
    EXPECT_EQ(semibold.weight(), QFont::DemiBold);
    EXPECT_TRUE(Typography::jetbrainsMono(TextStyle::body).fixedPitch());

    EXPECT_EQ(Typography::vostrandCaption().family(), QStringLiteral("Montserrat"));
    EXPECT_EQ(Typography::vostrandCaption().pixelSize(), 11);
    EXPECT_EQ(Typography::vostrandMono().family(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(Typography::vostrandMono().pixelSize(), 13);
    EXPECT_EQ(Typography::vostrandMonoSmall().pixelSize(), 11);
    EXPECT_TRUE(Typography::vostrandMonoSmall().fixedPitch());
}

TEST(Typography, BundledAndSystemFontsAreFound)
{
    EXPECT_GE(Typography::registerFonts(), 4);
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Montserrat")));
    // QFont::family() merely repeats the request; QFontInfo reports the font Qt matched, so a
    // silent substitute would show here.
    EXPECT_EQ(QFontInfo(Typography::montserrat(TextStyle::body, QFont::Bold)).family(), QStringLiteral("Montserrat"));
    EXPECT_EQ(QFontInfo(Typography::vostrandMono()).family(), QStringLiteral("JetBrains Mono"));
}

TEST(Constants, VersionAndBuildComeFromTheBuild)
{
    // Literals on purpose: raising the version or build number in the build means changing them
    // here too.
    EXPECT_EQ(Constants::version(), QStringLiteral("2.1.6"));
    EXPECT_EQ(Constants::build(), QStringLiteral("37"));
}
