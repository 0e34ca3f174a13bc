/*
 * Sends real mouse events to a window and checks what the chart's interaction layer makes of them.
 * The fixture stacks the layer over a counting mouse area and gives it callbacks that write to one
 * shared log. A test then compares three things: the log, the popup requests of the menu model,
 * and the presses that reached the area underneath. Together they show whether an event was
 * handled, turned into a menu, swallowed or let through.
 */
#include "InteractionFixtures.h"
#include "Vostrand/maps/view/ChartInteraction.h"
#include "support/QmlGrab.h"

#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

// Statically linked QML modules are only registered if their plugins are imported like this; the
// inline scene needs Vostrand.Maps at run time.
Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)

using namespace vostrand;

namespace {

// A 100 × 100 layer in the corner of a 200 × 200 window, over a mouse area that counts what passes through. The
// left half of the layer is the file "file.txt", the right half empty canvas.
class ChartInteractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Later siblings lie on top, so the layer sees an event before the mouse area does. It
        // sits at the origin, which makes window and layer coordinates the same.
        ASSERT_TRUE(grab.loadInline("import QtQuick\nimport Vostrand.Maps\n"
                                    "Item {\n"
                                    "    MouseArea {\n"
                                    "        objectName: \"under\"; anchors.fill: parent\n"
                                    "        acceptedButtons: Qt.AllButtons; property int presses: 0\n"
                                    "        onPressed: presses++\n"
                                    "    }\n"
                                    "    ChartInteraction { objectName: \"layer\"; width: 100; height: 100 }\n"
                                    "}",
                                    {}, QSize(200, 200)))
            << grab.error().toStdString();
        // Both pointers are borrowed from the loaded scene, which the grab keeps alive.
        layer = grab.root()->findChild<ChartInteraction*>(QStringLiteral("layer"));
        under = grab.root()->findChild<QObject*>(QStringLiteral("under"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use both
        // pointers unchecked.
        ASSERT_TRUE(layer && under);
        // An empty NodeRef stands for empty canvas: x = 10 hits the file, x = 70 hits nothing.
        layer->setHitTestNode([this](QPointF p) { return p.x() < 50 ? file : NodeRef(); });
        layer->setOnClick([this](QPointF p) { log.push_back("click " + std::to_string(int(p.x()))); });
        layer->setOnSelect([this](const NodeRef& n) { log.push_back("select " + std::string(n->name())); });
        // No position means that the pointer has left the layer.
        layer->setOnHover([this](std::optional<QPointF> p) {
            log.push_back(p ? "hover " + std::to_string(int(p->x())) : std::string("hover none"));
        });
        // Reads the member at each call, so a test can change the entries after SetUp.
        layer->setMenuEntries([this](const NodeRef&) { return entries; });
    }

    void press(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mousePress(grab.window(), button, modifiers, at);
        QTest::mouseRelease(grab.window(), button, modifiers, at);
    }
    int passedThrough() const { return under->property("presses").toInt(); }

    testsupport::QmlGrab grab;
    ChartInteraction* layer = nullptr;
    QObject* under = nullptr;
    FileTreePtr tree = interactiontest::scanTree();
    NodeRef file = interactiontest::nodeAt(tree, {"file.txt"});
    // One entry that does nothing is enough to make a menu worth opening.
    std::vector<CanvasMenuEntry> entries {CanvasMenuEntry::item(QStringLiteral("Only"), [] {})};
    // All callbacks write here, so comparing the whole list checks their order and that nothing
    // extra was called.
    std::vector<std::string> log;
};

} // namespace

TEST_F(ChartInteractionTest, RoutesEachEventAsTheTableSays)
{
    QSignalSpy popups(layer->menuModel(), &ChartMenuModel::popupRequested);
    // A press moves the pointer there first; hover has its own test.
    layer->setOnHover({});
    struct Case {
        const char* what;
        bool active;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        QPoint at;
        std::vector<std::string> calls;
        int menus;
        int passed;
    };
    // A right click on empty canvas calls nothing and still does not pass through: an active layer
    // keeps every press in this table to itself.
    const Case cases[] = {
        {"plain click over a node", true, Qt::LeftButton, Qt::NoModifier, {10, 10}, {"click 10"}, 0, 0},
        {"plain click over empty canvas", true, Qt::LeftButton, Qt::NoModifier, {70, 10}, {"click 70"}, 0, 0},
        {"right click selects, then the menu", true, Qt::RightButton, Qt::NoModifier, {10, 10}, {"select file.txt"}, 1,
         0},
        {"ctrl+click is a right click", true, Qt::LeftButton, Qt::ControlModifier, {20, 10}, {"select file.txt"}, 1, 0},
        {"right click on empty canvas", true, Qt::RightButton, Qt::NoModifier, {70, 10}, {}, 0, 0},
        {"inactive: a click lands underneath", false, Qt::LeftButton, Qt::NoModifier, {10, 10}, {}, 0, 1},
        {"inactive: a right click too", false, Qt::RightButton, Qt::NoModifier, {10, 10}, {}, 0, 1},
    };
    for (const Case& c : cases) {
        // Set for each row, since the rows share one layer and the last ones switch it off.
        layer->setActive(c.active);
        log.clear();
        // The spy and the QML counter keep adding up over the rows, so each row is judged by the
        // difference; only the log is cleared.
        const int menusBefore = popups.count();
        const int passedBefore = passedThrough();
        press(c.button, c.at, c.modifiers);
        EXPECT_EQ(log, c.calls) << c.what;
        EXPECT_EQ(popups.count() - menusBefore, c.menus) << c.what;
        EXPECT_EQ(passedThrough() - passedBefore, c.passed) << c.what;
    }
}

// The selection must not depend on the menu: the node is hit and selected even though its list of
// entries is empty.
TEST_F(ChartInteractionTest, ANodeWithoutEntriesIsSelectedWithoutAMenu)
{
    QSignalSpy popups(layer->menuModel(), &ChartMenuModel::popupRequested);
    layer->setOnHover({});
    entries.clear();
    press(Qt::RightButton, {10, 10});
    EXPECT_EQ(log, std::vector<std::string> {"select file.txt"});
    EXPECT_EQ(popups.count(), 0);
}

TEST_F(ChartInteractionTest, HoverReportsEveryMoveAndTheLeaveOnlyWhileActive)
{
    QTest::mouseMove(grab.window(), QPoint(20, 20));
    QTest::mouseMove(grab.window(), QPoint(30, 20));
    // Outside the 100 × 100 layer but still inside the window, so this is the leave, reported once
    // and without a position.
    QTest::mouseMove(grab.window(), QPoint(150, 150));
    EXPECT_EQ(log, (std::vector<std::string> {"hover 20", "hover 30", "hover none"}));

    // Cleared before the layer is switched off, so a call made by the switch itself would fail the
    // test too.
    log.clear();
    layer->setActive(false);
    QTest::mouseMove(grab.window(), QPoint(20, 20));
    QTest::mouseMove(grab.window(), QPoint(150, 150));
    EXPECT_TRUE(log.empty());
}
