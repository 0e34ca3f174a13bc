// The application's own controls as drawn: in the dark appearance a menu and a tool tip are dark cards, and a
// disabled slider shows no accent.
#include "Vostrand/core/Theme.h"
#include "support/QmlGrab.h"
#include "support/WaitUntil.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <utility>

using namespace vostrand;

namespace {

// Pixels of the image within a small distance of the colour.
int pixelsNear(const QImage& image, const QRect& area, QColor colour)
{
    // Counts each pixel whose red, green and blue differences add up to less than 24. Against
    // white, (248, 248, 248) adds up to 21 and counts, while (247, 247, 247) adds up to 24 and
    // does not. Alpha is ignored.
    int count = 0;
    // Clipping keeps pixelColor within the image. An area wholly outside gives an empty rectangle,
    // so the loops do not run and the count is 0.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                    + std::abs(pixel.blue() - colour.blue()) < 24)
                ++count;
        }
    }
    return count;
}

} // namespace

// The same slider is measured in the same rectangle before and after it is disabled. The first
// count shows that the rectangle does cover the accent, without which the later zero would prove
// nothing.
TEST(AppControls, ADisabledSliderShowsNoAccentAndAnEnabledOneDoes)
{
    // Declared before the grab, so that the theme is destroyed after the scene that points to it.
    Theme theme;
    theme.setDark(true);
    testsupport::QmlGrab grab;
    // With a range of 70 to 99, the value 90 lies 20/29 or about 69% of the way along, well clear
    // of both ends.
    ASSERT_TRUE(grab.loadInline(R"(
        import QtQuick
        import Vostrand.Core
        Rectangle {
            required property Theme theme
            color: theme.vostrandBg
            AppSlider {
                objectName: "slider"
                theme: parent.theme
                x: 10; y: 10; width: 300
                from: 70; to: 99; value: 90
            }
        })",
                                {{QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}, QSize(320, 50)))
        << grab.error().toStdString();
    QQuickItem* slider = grab.item("slider");
    ASSERT_NE(slider, nullptr);
    const QRect track(10, 10, 300, 30);
    const QColor accent = theme.vostrandCyan();
    EXPECT_GT(pixelsNear(grab.grab(), track, accent), 100);

    slider->setEnabled(false);
    const QImage disabled = grab.grab();
    EXPECT_EQ(pixelsNear(disabled, track, accent), 0);
    // The knob fades with it: no pixel of the track's row is as bright as the enabled knob's white.
    EXPECT_EQ(pixelsNear(disabled, track, theme.switchKnob()), 0);
}

TEST(AppControls, MenusAndToolTipsAreDarkCardsInTheDarkAppearance)
{
    Theme theme;
    theme.setDark(true);
    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline(R"(
        import QtQuick
        import Vostrand.Core
        Rectangle {
            id: root
            required property Theme theme
            property alias menu: menu
            property alias tip: tip
            color: theme.vostrandBg
            AppMenu {
                id: menu
                theme: root.theme
                AppMenuItem { theme: root.theme; text: "Scan This Computer" }
                AppMenuItem { theme: root.theme; text: "Choose Folder…" }
            }
            Item {
                x: 300; y: 200; width: 40; height: 20
                AppToolTip { id: tip; theme: root.theme; delay: 0; text: "Rescan" }
            }
        })",
                                {{QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}, QSize(420, 260)))
        << grab.error().toStdString();
    // Popups are not items in the scene's item tree, so the root hands them out through its
    // aliases.
    auto* menu = grab.root()->property("menu").value<QObject*>();
    auto* tip = grab.root()->property("tip").value<QObject*>();
    ASSERT_TRUE(menu && tip);
    menu->setProperty("x", 20);
    menu->setProperty("y", 20);
    QMetaObject::invokeMethod(menu, "open");
    // "opened" turns true only when the enter transition is over, so the picture does not catch a
    // half-faded card.
    ASSERT_TRUE(testsupport::waitUntil([&] { return menu->property("opened").toBool(); }));
    const QImage withMenu = grab.grab();
    const QRect menuArea(20, 20, menu->property("width").toInt(), menu->property("height").toInt());
    // The menu must be gone before the tip is drawn. "visible" stays true through the exit
    // transition, whereas "opened" would already be false while the menu is still fading.
    QMetaObject::invokeMethod(menu, "close");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !menu->property("visible").toBool(); }));

    // Shown directly, with no pointer hovering over the parent item.
    tip->setProperty("visible", true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return tip->property("visible").toBool(); }));
    const QImage withTip = grab.grab();
    // The tip's position is relative to its parent item at (300, 200), so that offset is added to
    // get window coordinates. The menu's parent is the root, so it needs none.
    const QRect tipArea(tip->property("x").toInt() + 300, tip->property("y").toInt() + 200,
                        tip->property("width").toInt(), tip->property("height").toInt());

    for (const auto& [image, area] : {std::pair {withMenu, menuArea}, std::pair {withTip, tipArea}}) {
        // A popup that was never laid out has next to no area, and the shares below would then
        // mean little.
        ASSERT_GT(area.width() * area.height(), 100);
        // Mostly the raised card colour, with light text on it; never Qt's white box.
        EXPECT_GT(pixelsNear(image, area, theme.vostrandElevated()), area.width() * area.height() / 2);
        // Less than a twentieth may be near white: in a card of 200 by 80, fewer than 800 of its
        // 16000 pixels. This leaves room for the text.
        EXPECT_LT(pixelsNear(image, area, Qt::white), area.width() * area.height() / 20);
    }
}
