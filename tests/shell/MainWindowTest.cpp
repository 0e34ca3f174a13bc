#include "Vostrand/core/AppSettings.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/mainwindow/MainWindowPanes.h"
#include "Vostrand/scanning/PermissionService.h"
#include "support/ItemMenuFixture.h"
#include "support/QmlGrab.h"
#include "support/TempTree.h"

#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)

using namespace vostrand;

namespace {

QUrl mainWindowQml()
{
    return QUrl::fromLocalFile(qEnvironmentVariable("VOSTRAND_SOURCE_DIR")
                               + QStringLiteral("/Vostrand/shell/MainWindow.qml"));
}

} // namespace

TEST(MainWindow, OpensAtItsSizesAndPaintsTheThemeBackgroundOfTheAppearance)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("VOSTRAND_SOURCE_DIR"));
    testsupport::TempTree tree;
    AppSettings settings(QString::fromStdString(tree.path("settings.json")));
    settings.setAppearance(AppAppearance::light);
    Theme theme;
    theme.follow(settings);
    // A window whose onboarding is still due: it starts nothing by itself.
    PermissionService permissions;
    MainWindowServices services;
    services.permissionService = &permissions;
    services.appSettings = &settings;
    MainWindowController controller(std::move(services), ReviewLaunchMode::none, true);
    testsupport::ItemMenuFixture menus;
    MainWindowPanes panes({controller, settings, permissions, menus.collector, menus.menu, &theme, {},
                           &platform::Clock::system(), QByteArrayLiteral("/home/user"), VolumeSpaceSource {},
                           [] { return std::string("System Disk"); }, nullptr});

    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.load(mainWindowQml(),
                          {{QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)},
                           {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)},
                           {QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)},
                           {QStringLiteral("panes"), QVariant::fromValue<QObject*>(&panes)}},
                          QSize()))
        << grab.error().toStdString();
    QQuickWindow* window = grab.window();
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    EXPECT_EQ(grab.grab().pixelColor(600, 120).rgb(), 0xfff8f8f8); // the onboarding sheet's background
    EXPECT_FALSE(controller.didAutoStartScan());

    settings.setAppearance(AppAppearance::dark);
    EXPECT_EQ(grab.grab().pixelColor(600, 120).rgb(), 0xff0a0a0a);
}

TEST(CoreQmlModule, QmlReadsAndWritesTheSettingsObject)
{
    testsupport::TempTree tree;
    AppSettings settings(QString::fromStdString(tree.path("settings.json")));
    settings.addRecentScan(QUrl::fromLocalFile(QStringLiteral("/srv/media")));

    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline("import QtQuick\nimport Vostrand.Core\n"
                                "Item {\n"
                                "    required property AppSettings settings\n"
                                "    property string firstRecent: settings.recentScans.length > 0\n"
                                "                                 ? settings.recentScans[0].name : \"\"\n"
                                "    property bool hidden: settings.showHiddenFiles\n"
                                "    Component.onCompleted: settings.gaugelingVolumes = [\"/\", \"/srv\"]\n"
                                "}",
                                {{QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)}}))
        << grab.error().toStdString();
    EXPECT_EQ(grab.root()->property("firstRecent").toString(), QStringLiteral("media"));
    EXPECT_EQ(settings.gaugelingVolumes(), (QStringList {"/", "/srv"}));

    settings.setShowHiddenFiles(true);
    EXPECT_TRUE(grab.root()->property("hidden").toBool());
}
