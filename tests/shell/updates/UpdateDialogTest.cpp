/*
 * Opens the update dialog in a real QML engine and checks its texts, its buttons and the answers
 * it gives to keys and clicks. The fixture finds the open window through the dialog and the items
 * in it by object name, so a renamed item shows up here as a null pointer. Windows are watched
 * through guarded pointers, because an answered one may be hidden or deleted.
 */
#include "Vostrand/core/Theme.h"
#include "Vostrand/shell/updates/UpdateDialog.h"
#include "support/WaitUntil.h"

#include <QFont>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Static QML plugins have to be named in the program, or the linker may drop them and their
// imports fail at run time. The macro belongs outside any namespace.
Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_UpdatesPlugin)

using namespace vostrand;

namespace {

struct DialogFixture : ::testing::Test {
    QQmlEngine engine;
    Theme theme;
    // Declared last so that it is destroyed first, while the engine and theme it was given still
    // exist.
    std::unique_ptr<UpdateDialog> dialog;

    DialogFixture()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        theme.setDark(true);
        dialog = UpdateDialog::quick([this] { return &engine; }, theme);
    }

    QQuickWindow* window() { return UpdateDialog::openWindow(*dialog); }
    QQuickItem* item(const char* name)
    {
        // Null both when no window is open and when the window has no item of that name.
        return window() ? window()->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
    }
};

} // namespace

// A newer version: the app's own window, in its font, with "Open Release Page" as the default button.
TEST_F(DialogFixture, ANewerVersionAsksToOpenTheReleasePageAndReturnSaysYes)
{
    struct Case {
        const char* name;
        Qt::Key key;
        bool accepted;
    };
    for (const Case& c : {Case{"Return", Qt::Key_Return, true}, Case{"Escape", Qt::Key_Escape, false}}) {
        SCOPED_TRACE(c.name);
        // Starts empty, so a callback that never ran is told apart from a "no": an empty optional
        // does not equal false.
        std::optional<bool> answer;
        dialog->showUpdateAvailable(QStringLiteral("2.2"), [&](bool accepted) { answer = accepted; });
        // Turns null if the window is deleted, which the wait at the end accepts as closed.
        QPointer<QQuickWindow> shown = window();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->title(), QStringLiteral("Software Update"));
        EXPECT_EQ(shown->color(), theme.vostrandBg());
        QQuickItem* message = item("updateMessage");
        ASSERT_TRUE(message);
        EXPECT_EQ(message->property("text").toString(), QStringLiteral("Vostrand 2.2 is available"));
        EXPECT_EQ(message->property("font").value<QFont>().family(), QStringLiteral("Montserrat"));
        ASSERT_TRUE(item("updateAccept"));
        EXPECT_TRUE(item("updateAccept")->isVisible());
        EXPECT_EQ(item("updateAccept")->property("text").toString(), QStringLiteral("Open Release Page"));
        EXPECT_EQ(item("updateDismiss")->property("text").toString(), QStringLiteral("Close"));

        shown->requestActivate();
        ASSERT_TRUE(testsupport::waitUntil([&] { return shown->isActive(); })); // keys go to the active window
        QTest::keyClick(shown, c.key);
        // Read straight after the key, without waiting, so the callback must run while the key
        // event is handled.
        EXPECT_EQ(answer, std::optional<bool>(c.accepted));
        EXPECT_TRUE(testsupport::waitUntil([&] { return shown.isNull() || !shown->isVisible(); }))
            << "the window goes after an answer";
    }
}

TEST_F(DialogFixture, UpToDateHasOnlyOk)
{
    dialog->showUpToDate();
    ASSERT_TRUE(window());
    EXPECT_EQ(item("updateMessage")->property("text").toString(), QStringLiteral("Vostrand is up to date."));
    EXPECT_FALSE(item("updateAccept")->isVisible());
    EXPECT_EQ(item("updateDismiss")->property("text").toString(), QStringLiteral("OK"));
    QPointer<QQuickWindow> shown = window();
    // The click takes window coordinates, so the middle of the button is mapped from the item to
    // the scene first.
    QTest::mouseClick(shown, Qt::LeftButton, {},
                      item("updateDismiss")->mapToScene(QPointF(item("updateDismiss")->width() / 2,
                                                                item("updateDismiss")->height() / 2)).toPoint());
    EXPECT_TRUE(testsupport::waitUntil([&] { return shown.isNull() || !shown->isVisible(); }));
}

// Before the application has an engine, a result shows nothing (and does not crash).
TEST(UpdateDialogWithoutEngine, ShowsNothing)
{
    Theme theme;
    auto dialog = UpdateDialog::quick([] { return nullptr; }, theme);
    dialog->showUpToDate();
    EXPECT_EQ(UpdateDialog::openWindow(*dialog), nullptr);
}
