#include "settings/SettingsTestFile.h"

#include "Vostrand/core/HexColor.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/core/ThemeColor.h"
#include "support/QmlGrab.h"

#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vostrand;

TEST(HexColor, ParsesByTrimmedLength)
{
    struct Case {
        QString text;
        QRgb argb;
    };
    const Case cases[] = {
        {QStringLiteral("#06b6d4"), qRgba(0x06, 0xb6, 0xd4, 255)},
        {QStringLiteral("06b6d4"), qRgba(0x06, 0xb6, 0xd4, 255)},
        {QStringLiteral("06B6D4"), qRgba(0x06, 0xb6, 0xd4, 255)},
        {QStringLiteral("  #06b6d4;  "), qRgba(0x06, 0xb6, 0xd4, 255)},
        {QStringLiteral("06b6d480"), qRgba(0x06, 0xb6, 0xd4, 128)},
        {QStringLiteral("#ff000000"), qRgba(0xff, 0x00, 0x00, 0)},
        {QStringLiteral("fff"), qRgba(0, 0, 0, 255)},
        {QStringLiteral("0xff00"), qRgba(0x00, 0xff, 0x00, 255)},
        {QStringLiteral("12zz56"), qRgba(0x00, 0x00, 0x12, 255)},
        {QStringLiteral("zzzzzz"), qRgba(0, 0, 0, 255)},
        {QStringLiteral(""), qRgba(0, 0, 0, 255)},
        {QStringLiteral("#"), qRgba(0, 0, 0, 255)},
        {QStringLiteral("0a0a0a0a0a"), qRgba(0, 0, 0, 255)},
    };
    for (const Case& c : cases) {
        const QColor color = colorFromHex(c.text);
        EXPECT_EQ(color.rgba(), c.argb) << c.text.toStdString();
        EXPECT_EQ(color.spec(), QColor::Rgb) << c.text.toStdString();
    }
}

TEST(ThemeColor, LightAndDarkValues)
{
    struct Case {
        const ThemeColor& color;
        QRgb light;
        QRgb dark;
    };
    const Case cases[] = {
        {ThemeColor::vostrandCyan(), 0xff06b6d4, 0xff06b6d4},
        {ThemeColor::vostrandBg(), 0xfff8f8f8, 0xff0a0a0a},
        {ThemeColor::vostrandCard(), 0xffffffff, 0xff141414},
        {ThemeColor::vostrandElevated(), 0xfff0f0f0, 0xff1a1a1a},
        {ThemeColor::vostrandBorder(), 0xffd4d4d4, 0xff262626},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.color.resolved(false).rgba(), c.light);
        EXPECT_EQ(c.color.resolved(true).rgba(), c.dark);
    }
}

TEST(Theme, FollowsTheAppearanceSetting)
{
    EXPECT_FALSE(Theme::resolvesDark(AppAppearance::light, true));
    EXPECT_TRUE(Theme::resolvesDark(AppAppearance::dark, false));
    EXPECT_TRUE(Theme::resolvesDark(AppAppearance::system, true));
    EXPECT_FALSE(Theme::resolvesDark(AppAppearance::system, false));

    coretest::SettingsTestFile file;
    const auto settings = file.open();
    settings->setAppearance(AppAppearance::light);
    Theme theme;
    theme.follow(*settings);
    EXPECT_EQ(theme.vostrandBg().rgb(), 0xfff8f8f8);

    QSignalSpy spy(&theme, &Theme::darkChanged);
    settings->setAppearance(AppAppearance::dark);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(theme.vostrandBg().rgb(), 0xff0a0a0a);
    EXPECT_EQ(theme.vostrandCyan().rgb(), 0xff06b6d4);

    settings->setAppearance(AppAppearance::system);
    EXPECT_EQ(theme.dark(), Theme::systemIsDark());
}

TEST(Theme, QmlDrawsTheResolvedBackground)
{
    Theme theme;
    theme.setDark(true);
    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline("import QtQuick\n"
                                "Rectangle { required property QtObject theme; color: theme.vostrandBg }",
                                {{QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}, QSize(20, 20)))
        << grab.error().toStdString();
    EXPECT_EQ(grab.grab().pixelColor(10, 10).rgb(), 0xff0a0a0a);

    theme.setDark(false);
    EXPECT_EQ(grab.grab().pixelColor(10, 10).rgb(), 0xfff8f8f8);
}
