/*
 * Checks colour from hex text up to the pixel QML paints. Hex parsing and the fixed light/dark
 * pairs are tested as plain functions; Theme is then driven through an appearance setting, through
 * a rendered rectangle and through its meta-object. What ties the Theme tests together is one dark
 * flag: changing it emits darkChanged, and the colour properties must give their other value from
 * then on. The expected values are written out as numbers, so changing a brand colour means
 * changing it here as well.
 */
#include "settings/SettingsTestFile.h"

#include "Vostrand/core/HexColor.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/core/ThemeColor.h"
#include "support/QmlGrab.h"

#include <QMetaProperty>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <iterator>

using namespace vostrand;

// Surrounding spaces, '#' and ';' are stripped first, and the count of characters left picks the
// layout: six are RRGGBB, eight are RRGGBBAA, other lengths give opaque black.
TEST(HexColor, ParsesByTrimmedLength)
{
    struct Case {
        QString text;
        QRgb argb;
    };
    // Alpha comes last: 06b6d480 ends in 0x80, hence 128. Three digits are not widened, so "fff"
    // is black, not white. Digits are read up to the first bad character: "12zz56" yields the
    // number 0x12, which fills the blue byte alone, and "0xff00" has six characters and reads as
    // 0x00ff00, pure green.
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
        // An invalid QColor also reads back as opaque black, so the spec is what shows that bad
        // text still gives a valid colour.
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
    // Written as 0xAARRGGBB. The cyan accent is the one entry with the same value in both
    // appearances.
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
    // The second argument is the system's own state; it counts for System and is ignored for the
    // two fixed settings.
    EXPECT_FALSE(Theme::resolvesDark(AppAppearance::Light, true));
    EXPECT_TRUE(Theme::resolvesDark(AppAppearance::Dark, false));
    EXPECT_TRUE(Theme::resolvesDark(AppAppearance::System, true));
    EXPECT_FALSE(Theme::resolvesDark(AppAppearance::System, false));

    coretest::SettingsTestFile file;
    const auto settings = file.open();
    // Set before follow(), so the theme starts from a known appearance and the later switch to
    // Dark is a real change.
    settings->setAppearance(AppAppearance::Light);
    Theme theme;
    theme.follow(*settings);
    EXPECT_EQ(theme.vostrandBg().rgb(), 0xfff8f8f8);

    // Attached after follow(), so that taking over the initial setting is not counted and exactly
    // one signal belongs to the switch.
    QSignalSpy spy(&theme, &Theme::darkChanged);
    settings->setAppearance(AppAppearance::Dark);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(theme.vostrandBg().rgb(), 0xff0a0a0a);
    EXPECT_EQ(theme.vostrandCyan().rgb(), 0xff06b6d4);

    // The outcome depends on the machine running the test, so it is compared with the system's
    // answer and not with a fixed value.
    settings->setAppearance(AppAppearance::System);
    EXPECT_EQ(theme.dark(), Theme::systemIsDark());
}

TEST(Theme, QmlDrawsTheResolvedBackground)
{
    // Declared before the grab, so it is destroyed after the scene that holds a pointer to it.
    Theme theme;
    theme.setDark(true);
    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline("import QtQuick\n"
                                "Rectangle { required property QtObject theme; color: theme.vostrandBg }",
                                {{QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}, QSize(20, 20)))
        << grab.error().toStdString();
    EXPECT_EQ(grab.grab().pixelColor(10, 10).rgb(), 0xff0a0a0a);

    // The scene is not loaded again: the second grab changes only if the binding was re-evaluated
    // on the notify signal.
    theme.setDark(false);
    EXPECT_EQ(grab.grab().pixelColor(10, 10).rgb(), 0xfff8f8f8);
}

// QML binds to these properties: one that did not follow darkChanged would keep its first appearance's value.
TEST(Theme, EveryColourFollowsTheAppearance)
{
    Theme theme;
    const QMetaObject& meta = Theme::staticMetaObject;
    const QMetaMethod darkChanged = QMetaMethod::fromSignal(&Theme::darkChanged);
    int colours = 0;
    // Starting at propertyOffset() leaves out the properties inherited from QObject.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        if (property.metaType() != QMetaType::fromType<QColor>())
            continue;
        ++colours;
        EXPECT_EQ(property.notifySignal(), darkChanged) << property.name();
        theme.setDark(false);
        const QColor light = property.read(&theme).value<QColor>();
        theme.setDark(true);
        const QColor dark = property.read(&theme).value<QColor>();
        EXPECT_TRUE(light.isValid() && dark.isValid()) << property.name();
    }
    // Without this a loop that found no colour properties would pass, having checked nothing.
    EXPECT_GT(colours, 20);
}

// The text roles read on the surfaces they are drawn on: the label hierarchy fades in order, and the opaque text is
// the background's opposite.
TEST(Theme, TextRolesFadeInOrderInBothAppearances)
{
    Theme theme;
    for (const bool dark : {false, true}) {
        theme.setDark(dark);
        // Ordered from strongest to faintest; each role is compared with the one before it, so the
        // order of the array is the rule under test.
        const QColor roles[] = {theme.primaryText(), theme.secondaryText(), theme.tertiaryText(),
                                theme.quaternaryText()};
        for (std::size_t i = 1; i < std::size(roles); ++i)
            EXPECT_LT(roles[i].alphaF(), roles[i - 1].alphaF()) << "dark " << dark << ", role " << i;
        // In the dark appearance the text must be light, and the other way round, so the
        // comparison's result has to equal the flag.
        for (const QColor& role : roles)
            EXPECT_EQ(role.lightness() > 128, dark) << "dark " << dark;
        EXPECT_EQ(theme.text().lightness() > theme.vostrandBg().lightness(), dark);
    }
}
