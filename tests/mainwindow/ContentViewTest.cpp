#include "ControllerFixture.h"

#include "Vostrand/core/Theme.h"
#include "support/QmlGrab.h"

#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)

using namespace mwtest;

namespace {

class ContentViewTest : public ControllerTest {
protected:
    bool load()
    {
        theme.follow(*settings);
        const bool ok = grab.load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/MainWindow/ContentView.qml")),
                                  {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller.get())},
                                   {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                                  QSize(1000, 700));
        if (!ok)
            ADD_FAILURE() << grab.error().toStdString();
        return ok;
    }

    template <typename T = QObject>
    T* find(const char* name)
    {
        QObject* found = grab.root()->findChild<QObject*>(QLatin1String(name));
        if (!found)
            found = grab.window()->findChild<QObject*>(QLatin1String(name));
        return qobject_cast<T*>(found);
    }

    Theme theme;
    testsupport::QmlGrab grab;
};

TEST_F(ContentViewTest, ShowingTheViewStartsTheLaunchAndItsLinesFollowTheScan)
{
    make();
    ASSERT_TRUE(load());
    EXPECT_TRUE(controller->didAutoStartScan()); // the view's appearance runs the launch
    ASSERT_TRUE(waitForCalls(1));
    auto* status = find("statusLine");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->property("text").toString().startsWith("Scanning /"));

    lastCall().sink.finish(ScanCompleted {makeTree("/", {"home/user/a=2048"})});
    settle();
    EXPECT_EQ(status->property("text").toString().left(3), "/ \u2014");
    grab.grab();
}

TEST_F(ContentViewTest, TheAlertAndTheSheetOpenAndAnswerThroughTheController)
{
    make(ReviewLaunchMode::none, true);
    ASSERT_TRUE(load());
    controller->requestScan(fileUrl("/data/a"));
    controller->requestScan(fileUrl("/data/<i>b</i>"));
    auto* alert = find("scanInProgressAlert");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->property("visible").toBool());
    QMetaObject::invokeMethod(alert, "close");
    EXPECT_TRUE(waitUntil([&] { return controller->pendingScanRequest().isEmpty(); }));

    controller->presentProtectedOverlay(QStringLiteral("your full drive"));
    auto* sheet = find("protectedFolderOverlay");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_EQ(find("fdaHeadline")->property("text").toString(), "Show your full drive in your sunburst");
    QMetaObject::invokeMethod(sheet, "close");
    EXPECT_TRUE(waitUntil([&] { return !controller->showProtectedOverlay(); }));
    controller->presentProtectedOverlay(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return sheet->property("visible").toBool(); })); // opens again after a close
}

} // namespace
