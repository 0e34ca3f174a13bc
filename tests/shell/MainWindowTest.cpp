#include "Vostrand/core/AppSettings.h"
#include "Vostrand/core/Theme.h"
#include "support/QmlGrab.h"
#include "support/TempTree.h"

#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace vostrand;

namespace {

QUrl mainWindowQml()
{
    return QUrl::fromLocalFile(qEnvironmentVariable("VOSTRAND_SOURCE_DIR") + QStringLiteral("/Vostrand/shell/MainWindow.qml"));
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

    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.load(mainWindowQml(),
                          {{QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)},
                           {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                          QSize()))
        << grab.error().toStdString();
    QQuickWindow* window = grab.window();
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    EXPECT_EQ(grab.grab().pixelColor(600, 400).rgb(), 0xfff8f8f8);

    settings.setAppearance(AppAppearance::dark);
    EXPECT_EQ(grab.grab().pixelColor(600, 400).rgb(), 0xff0a0a0a);
}
