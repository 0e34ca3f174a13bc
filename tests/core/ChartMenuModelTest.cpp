/*
 * Checks the context menu in two layers: ChartMenuModel alone, and the QML menu that shows its
 * rows. Opening the model with entries asks for a popup and starts a new opening with its own
 * number; a chosen row goes back to the model with that number, and the model runs the row's
 * action. The tests hold on to the fact that an opening runs at most one action and that a row of
 * a replaced opening runs none. The actions append to a vector owned by each test, which is how
 * the tests see what ran.
 */
#include "Vostrand/core/ChartMenuModel.h"
#include "Vostrand/core/Theme.h"
#include "support/QmlGrab.h"
#include "support/QtMessageGuard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

// A statically linked QML plugin is dropped by the linker unless something refers to it, and the
// import in the inline QML would then fail.
Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)

using namespace vostrand;

namespace {

// The actions hold a reference to the caller's vector, so it must still exist when one of them
// runs.
std::vector<CanvasMenuEntry> entries(std::vector<QString>& ran)
{
    return {CanvasMenuEntry::item(QStringLiteral("First"), [&ran] { ran.push_back(QStringLiteral("First")); }),
            CanvasMenuEntry::separator(),
            CanvasMenuEntry::item(QStringLiteral("Second"), [&ran] { ran.push_back(QStringLiteral("Second")); })};
}

// A node's menu as the maps build it: a folder's has an entry more than a file's, so a row number means a different
// entry from one node to the next. Each action records the node it was built for and its title.
std::vector<CanvasMenuEntry> nodeMenu(const QString& node, bool folder, std::vector<QString>& ran)
{
    // This helper is gone by the time an action runs, so the action copies the node and title and
    // keeps only the caller's vector by reference.
    auto item = [&](const QString& title) {
        return CanvasMenuEntry::item(title,
                                     [&ran, node, title] { ran.push_back(node + QStringLiteral(": ") + title); });
    };
    std::vector<CanvasMenuEntry> menu {item(QStringLiteral("Quick Look")), item(QStringLiteral("Reveal")),
                                       CanvasMenuEntry::separator()};
    // A folder gets six rows with "Copy Name" at row 5. A file gets five, with two separators in a
    // row at 2 and 3 and "Copy Name" at row 4, which in a folder's menu is a separator.
    if (folder)
        menu.push_back(item(QStringLiteral("Open")));
    menu.push_back(CanvasMenuEntry::separator());
    menu.push_back(item(QStringLiteral("Copy Name")));
    return menu;
}

// Uses the same notation as menuTitles, so that the entries handed in and the items shown can be
// compared as lists.
QStringList titlesOf(const std::vector<CanvasMenuEntry>& menu)
{
    QStringList titles;
    for (const CanvasMenuEntry& entry : menu)
        titles << (entry.isSeparator ? QStringLiteral("-") : entry.title);
    return titles;
}

QQuickItem* menuItemAt(QObject* menu, int index)
{
    // Stays null if the call fails or the menu has no item at that index; callers check for it.
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}

// The items the menu holds, top to bottom: a separator as "-", an item by its text, a missing one as "null".
QStringList menuTitles(QObject* menu)
{
    QStringList titles;
    for (int i = 0; i < menu->property("count").toInt(); ++i) {
        const QQuickItem* item = menuItemAt(menu, i);
        titles << (!item                                    ? QStringLiteral("null")
                   : item->inherits("QQuickMenuSeparator") ? QStringLiteral("-")
                                                           : item->property("text").toString());
    }
    return titles;
}

// Finds the first item with this text, or null. Searching by title spares the tests from counting
// rows, which shift between a file and a folder.
QQuickItem* menuItem(QObject* menu, const QString& title)
{
    for (int i = 0; i < menu->property("count").toInt(); ++i) {
        QQuickItem* item = menuItemAt(menu, i);
        if (item && !item->inherits("QQuickMenuSeparator") && item->property("text").toString() == title)
            return item;
    }
    return nullptr;
}

// The model and theme come before the grab because members are destroyed in reverse order: the
// scene bound to them has to go first.
struct MenuFixture {
    ChartMenuModel model;
    Theme theme;
    testsupport::QmlGrab grab;
    QObject* menu = nullptr;

    bool load()
    {
        const bool loaded
            = grab.loadInline("import QtQuick\nimport Vostrand.Core\n"
                              "Rectangle {\n"
                              "    required property ChartMenuModel menuModel\n"
                              "    required property Theme theme\n"
                              "    color: \"white\"\n"
                              "    property alias menu: contextMenu\n"
                              "    ChartContextMenu { id: contextMenu; model: menuModel; theme: parent.theme }\n"
                              "}",
                              {{QStringLiteral("menuModel"), QVariant::fromValue<QObject*>(&model)},
                               {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}});
        if (loaded)
            menu = grab.root()->property("menu").value<QObject*>();
        // False when the QML did not load, in which case grab.error() tells why, and also when the
        // alias yields no menu.
        return menu != nullptr;
    }

    // A full collection, and the deletions it queued carried out, as an idle event loop would.
    void collectGarbage()
    {
        grab.engine().collectGarbage();
        // Objects the collector gives up are deleted through posted events. No event loop is
        // running here to deliver them, so they are sent by hand, for every receiver.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST(ChartMenuModel, OpensOnlyWithEntriesAndRunsOneChosenActionOnce)
{
    ChartMenuModel model;
    QSignalSpy popups(&model, &ChartMenuModel::popupRequested);
    // No entries, no popup: an empty menu must not appear.
    model.open({}, QPointF(3, 4));
    EXPECT_EQ(popups.count(), 0);

    std::vector<QString> ran;
    model.open(entries(ran), QPointF(10, 20));
    ASSERT_EQ(popups.count(), 1);
    EXPECT_EQ(popups.at(0).at(0).toPointF(), QPointF(10, 20));
    EXPECT_EQ(model.count(), 3);
    EXPECT_TRUE(model.isSeparator(1));
    EXPECT_EQ(model.title(2), QStringLiteral("Second"));

    const int first = model.opening();
    model.trigger(first, 1); // a separator does nothing
    model.trigger(first, 7); // out of range
    // The first valid choice uses up the opening. Repeating row 2 or choosing row 0 after it does
    // nothing, so "Second" is recorded once.
    model.trigger(first, 2);
    model.trigger(first, 2);
    model.trigger(first, 0);
    EXPECT_EQ(ran, std::vector<QString> {QStringLiteral("Second")});

    model.open(entries(ran), QPointF());
    EXPECT_NE(model.opening(), first);
    model.trigger(first, 0); // a row of the earlier opening
    EXPECT_EQ(ran, std::vector<QString> {QStringLiteral("Second")});
    model.trigger(model.opening(), 0);
    EXPECT_EQ(ran, (std::vector<QString> {QStringLiteral("Second"), QStringLiteral("First")}));
}

TEST(ChartContextMenu, ShowsEveryRowEnabledAtThePointAndTriggersThroughTheModel)
{
    MenuFixture f;
    ASSERT_TRUE(f.load()) << f.grab.error().toStdString();
    ChartMenuModel& model = f.model;
    QObject* menu = f.menu;

    std::vector<QString> ran;
    model.open(entries(ran), QPointF(40, 30));
    EXPECT_TRUE(menu->property("visible").toBool());
    EXPECT_EQ(menu->property("x").toReal(), 40);
    EXPECT_EQ(menu->property("count").toInt(), 3);

    // Separators count as items, so "Second" is at index 2, the same as its row in the model.
    QQuickItem* second = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, second), Q_ARG(int, 2));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->property("text").toString(), QStringLiteral("Second"));
    EXPECT_TRUE(second->property("enabled").toBool());
    // Emitting the signal stands in for a click and takes the same way back through the model.
    QMetaObject::invokeMethod(second, "triggered");
    EXPECT_EQ(ran, std::vector<QString> {QStringLiteral("Second")});

    // Reopening replaces the rows instead of appending.
    model.open({CanvasMenuEntry::item(QStringLiteral("Only"), [] {})}, QPointF(5, 5));
    EXPECT_EQ(menu->property("count").toInt(), 1);
}

TEST(ChartContextMenu, RightClicksInARowWhileOpenLeaveExactlyTheLastNodesEntries)
{
    // Every message, not only the QML ones the test guard fails on.
    const testsupport::ExpectQtWarning messages {QString()};
    // Declared after the message recorder, so that messages from loading the scene are recorded
    // too.
    MenuFixture f;
    ASSERT_TRUE(f.load()) << f.grab.error().toStdString();
    std::vector<QString> ran;

    // The items on show must survive a collection, and a rebuild must replace them whole.
    f.model.open(nodeMenu(QStringLiteral("a"), true, ran), QPointF(40, 30));
    ASSERT_TRUE(f.menu->property("visible").toBool());
    f.collectGarbage();
    EXPECT_EQ(menuTitles(f.menu), titlesOf(nodeMenu(QStringLiteral("a"), true, ran)));
    // Opened over a menu still on show, with one row fewer, so a row left behind from node a would
    // show up in the titles.
    f.model.open(nodeMenu(QStringLiteral("b"), false, ran), QPointF(60, 50));
    f.collectGarbage();
    EXPECT_TRUE(f.menu->property("visible").toBool());
    EXPECT_EQ(menuTitles(f.menu), titlesOf(nodeMenu(QStringLiteral("b"), false, ran)));
    QQuickItem* copyName = menuItem(f.menu, QStringLiteral("Copy Name"));
    ASSERT_NE(copyName, nullptr);
    QMetaObject::invokeMethod(copyName, "triggered");
    EXPECT_EQ(ran, std::vector<QString> {QStringLiteral("b: Copy Name")});

    // An item of an earlier opening, chosen before it is gone, runs nothing of the opening that replaced it.
    ran.clear();
    f.model.open(nodeMenu(QStringLiteral("c"), false, ran), QPointF(40, 30));
    // A QPointer turns null when its item is deleted, so the check after the next opening proves
    // that the old item still exists when it is triggered.
    const QPointer<QQuickItem> staleReveal = menuItem(f.menu, QStringLiteral("Reveal"));
    ASSERT_FALSE(staleReveal.isNull());
    f.model.open(nodeMenu(QStringLiteral("d"), true, ran), QPointF(60, 50));
    ASSERT_FALSE(staleReveal.isNull());
    // "Reveal" is row 1 in both openings, so the row number alone would run d's "Reveal". The
    // number of the opening is what rejects it.
    QMetaObject::invokeMethod(staleReveal, "triggered");
    EXPECT_TRUE(ran.empty());
    // The rejected choice must not have used up the current opening, so "Open" still runs.
    QQuickItem* open = menuItem(f.menu, QStringLiteral("Open"));
    ASSERT_NE(open, nullptr);
    QMetaObject::invokeMethod(open, "triggered");
    EXPECT_EQ(ran, std::vector<QString> {QStringLiteral("d: Open")});
    // Now the replaced items may go, and their removal must not take any row of the current menu
    // along.
    f.collectGarbage();
    EXPECT_EQ(menuTitles(f.menu), titlesOf(nodeMenu(QStringLiteral("d"), true, ran)));
    EXPECT_TRUE(messages.seen().isEmpty()) << messages.seen().join(QLatin1Char('\n')).toStdString();
}
