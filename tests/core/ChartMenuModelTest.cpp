#include "Vostrand/core/ChartMenuModel.h"
#include "Vostrand/core/Theme.h"
#include "support/QmlGrab.h"

#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)

using namespace vostrand;

namespace {

std::vector<CanvasMenuEntry> entries(std::vector<QString>& ran)
{
    return {CanvasMenuEntry::item(QStringLiteral("First"), [&ran] { ran.push_back(QStringLiteral("First")); }),
            CanvasMenuEntry::separator(),
            CanvasMenuEntry::item(QStringLiteral("Second"), [&ran] { ran.push_back(QStringLiteral("Second")); })};
}

} // namespace

TEST(ChartMenuModel, OpensOnlyWithEntriesAndRunsOneChosenActionOnce)
{
    ChartMenuModel model;
    QSignalSpy popups(&model, &ChartMenuModel::popupRequested);
    model.open({}, QPointF(3, 4));
    EXPECT_EQ(popups.count(), 0);

    std::vector<QString> ran;
    model.open(entries(ran), QPointF(10, 20));
    ASSERT_EQ(popups.count(), 1);
    EXPECT_EQ(popups.at(0).at(0).toPointF(), QPointF(10, 20));
    EXPECT_EQ(model.count(), 3);
    EXPECT_TRUE(model.isSeparator(1));
    EXPECT_EQ(model.title(2), QStringLiteral("Second"));

    model.trigger(1); // a separator does nothing
    model.trigger(7); // out of range
    model.trigger(2);
    model.trigger(2);
    model.trigger(0);
    EXPECT_EQ(ran, std::vector<QString> {QStringLiteral("Second")});

    model.open(entries(ran), QPointF());
    model.trigger(0);
    EXPECT_EQ(ran, (std::vector<QString> {QStringLiteral("Second"), QStringLiteral("First")}));
}

TEST(ChartContextMenu, ShowsEveryRowEnabledAtThePointAndTriggersThroughTheModel)
{
    ChartMenuModel model;
    Theme theme;
    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline("import QtQuick\nimport Vostrand.Core\n"
                                "Rectangle {\n"
                                "    required property ChartMenuModel menuModel\n"
                                "    required property Theme theme\n"
                                "    color: \"white\"\n"
                                "    property alias menu: contextMenu\n"
                                "    ChartContextMenu { id: contextMenu; model: menuModel; theme: parent.theme }\n"
                                "}",
                                {{QStringLiteral("menuModel"), QVariant::fromValue<QObject*>(&model)},
                                 {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}))
        << grab.error().toStdString();
    auto* menu = grab.root()->property("menu").value<QObject*>();
    ASSERT_NE(menu, nullptr);

    std::vector<QString> ran;
    model.open(entries(ran), QPointF(40, 30));
    EXPECT_TRUE(menu->property("visible").toBool());
    EXPECT_EQ(menu->property("x").toReal(), 40);
    EXPECT_EQ(menu->property("count").toInt(), 3);

    QQuickItem* second = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, second), Q_ARG(int, 2));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->property("text").toString(), QStringLiteral("Second"));
    EXPECT_TRUE(second->property("enabled").toBool());
    QMetaObject::invokeMethod(second, "triggered");
    EXPECT_EQ(ran, std::vector<QString> {QStringLiteral("Second")});

    // Reopening replaces the rows instead of appending.
    model.open({CanvasMenuEntry::item(QStringLiteral("Only"), [] {})}, QPointF(5, 5));
    EXPECT_EQ(menu->property("count").toInt(), 1);
}
