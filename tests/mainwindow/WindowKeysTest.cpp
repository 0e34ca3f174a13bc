#include "PanesFixture.h"

#include "Vostrand/core/Theme.h"
#include "Vostrand/mainwindow/InitialSelection.h"
#include "support/QmlGrab.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace mwtest;

namespace {

// The window's content over a finished scan, for its keyboard commands.
class WindowKeysTest : public PanesTest {
protected:
    WindowKeysTest() : grab(std::make_unique<testsupport::QmlGrab>()) {}
    ~WindowKeysTest() override { grab.reset(); }

    bool load()
    {
        theme.follow(*settings);
        const bool ok = grab->load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/MainWindow/ContentView.qml")),
                                   {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller.get())},
                                    {QStringLiteral("panes"), QVariant::fromValue<QObject*>(panes.get())},
                                    {QStringLiteral("settings"), QVariant::fromValue<QObject*>(settings.get())},
                                    {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                                   QSize(1200, 800));
        if (!ok)
            ADD_FAILURE() << grab->error().toStdString();
        return ok;
    }

    // The sheet's popup belongs to the view; its content lives in the window's overlay.
    QObject* find(const char* name)
    {
        QObject* found = grab->root()->findChild<QObject*>(QLatin1String(name));
        return found ? found : grab->window()->findChild<QObject*>(QLatin1String(name));
    }

    Theme theme;
    std::unique_ptr<testsupport::QmlGrab> grab;
};

} // namespace

// Both Back keys step back through the selections; neither does anything with nothing to go back to.
TEST_F(WindowKeysTest, CtrlBracketAndAltLeftBothGoBack)
{
    makePanes();
    ASSERT_TRUE(load());
    const FileTreePtr tree = makeTree("/data", {"a/x=5", "b/y=4", "c/z=3"});
    show(tree);
    const auto select = [&](const char* path) {
        selection().select(InitialSelection::descendantNode(path, NodeRef::root(tree)));
    };
    const auto selected = [&] { return selection().selectedNode() ? selection().selectedNode()->path() : ""; };
    select("/data/a");
    select("/data/b");
    select("/data/c");
    grab->window()->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return grab->window()->isActive(); }));

    QTest::keyClick(grab->window(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(selected(), "/data/b");
    QTest::keyClick(grab->window(), Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(selected(), "/data/a");
    QTest::keyClick(grab->window(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(selected(), "/data/a");
}

// No settings pane grants file access here: the access sheet offers no button for one, and Return closes the sheet
// (its default action) in both of its states.
TEST_F(WindowKeysTest, TheAccessSheetOffersNoDeadButtonAndReturnClosesIt)
{
    makePanes();
    ASSERT_TRUE(load());
    for (const bool granted : {false, true}) {
        SCOPED_TRACE(granted);
        setAccess(granted);
        sheets().presentProtectedOverlay(QStringLiteral("protected folders"));
        QObject* sheet = find("protectedFolderOverlay");
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
        auto* open = qobject_cast<QQuickItem*>(find("fdaOpenSettings"));
        ASSERT_TRUE(open);
        EXPECT_FALSE(open->isVisible());
        EXPECT_TRUE(qobject_cast<QQuickItem*>(find("fdaSecondary"))->isVisible());

        grab->window()->requestActivate();
        ASSERT_TRUE(waitUntil([&] { return grab->window()->isActive(); }));
        // Straight to the window's focus item, as a key press reaches it once no shortcut takes it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(grab->window(), &press);
        EXPECT_TRUE(press.isAccepted());
        EXPECT_TRUE(waitUntil([&] { return !sheets().showProtectedOverlay(); }));
        settle();
    }
}
