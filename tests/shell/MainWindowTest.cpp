#include "Vostrand/account/LoginFirstEnvironment.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/mainwindow/MainWindowPanes.h"
#include "Vostrand/settings/Constants.h"
#include "Vostrand/core/ProcessUrlOpener.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/shell/MenuCommands.h"
#include "Vostrand/shell/updates/UpdateProvider.h"
#include "account/FakeAccount.h"
#include "support/FakeOpener.h"
#include "support/ProcessState.h"
#include "support/ItemMenuFixture.h"
#include "support/QmlGrab.h"
#include "support/ScopedEnvironment.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QFont>
#include <QKeySequence>
#include <QSignalSpy>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// The window's QML is read from the source tree at run time, while these modules are linked in
// statically and have to be named here for the linker to keep them.
Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_AccountPlugin)

using namespace vostrand;

namespace {

// Without VOSTRAND_SOURCE_DIR the path would begin at /Vostrand and the load would fail, which is
// why the first window test asserts that the variable is set.
QUrl mainWindowQml()
{
    return QUrl::fromLocalFile(qEnvironmentVariable("VOSTRAND_SOURCE_DIR")
                               + QStringLiteral("/Vostrand/shell/MainWindow.qml"));
}

class FakeUpdateProvider final : public UpdateProvider {
public:
    bool canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }
    // The signal is what makes QML read the flag again; setting canCheck directly would leave the
    // menu entry in its old state.
    void setCanCheck(bool value)
    {
        canCheck = value;
        emit canCheckForUpdatesChanged();
    }

    bool canCheck = false;
    int checks = 0;
};

// Records the address before it answers, so a refused one (opens set to false) is in the list as
// well.
class RecordingOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.push_back(url);
        return opens;
    }
    std::vector<QUrl> opened;
    bool opens = true;
};

// The main window over real settings and a controller whose onboarding is still due (it starts nothing by itself).
struct MainWindowFixture {
    // The two callbacks only count, so a test can tell a command that ran once from one that ran
    // twice. The controller is made before the panes, which take a reference to it.
    MainWindowFixture()
        : settings(QString::fromStdString(tree.path("settings.json")))
        , commands(opener, QUrl(QStringLiteral("https://vostrand.example/vostrand")), [this] { ++settingsShown; },
                   [this] { ++quits; })
    {
        // From here on the theme takes its appearance from the settings, so a test changes only
        // the settings and expects the colours to follow.
        theme.follow(settings);
        MainWindowServices services;
        // The services carry plain pointers; the permission service and the settings stay members
        // of the fixture and have to outlive the controller.
        services.permissionService = &permissions;
        services.appSettings = &settings;
        controller = std::make_unique<MainWindowController>(std::move(services), ReviewLaunchMode::None, true);
        panes = std::make_unique<MainWindowPanes>(MainWindowPanes::Services {
            *controller, settings, permissions, menus.collector, menus.menu, &theme, {}, &platform::Clock::system(),
            QByteArrayLiteral("/home/user"), VolumeSpaceSource {}, [] { return std::string("System Disk"); },
            nullptr});
    }

    // Passes the fixture's objects in as the window's initial properties. Entries in extra are
    // inserted last and replace an entry of the same name. When the load fails, the QML error is
    // reported here and false is returned, so callers assert on the result before they use the
    // window.
    bool load(const QVariantMap& extra = {})
    {
        QVariantMap properties {{QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)},
                                {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)},
                                {QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller.get())},
                                {QStringLiteral("panes"), QVariant::fromValue<QObject*>(panes.get())},
                                {QStringLiteral("updateProvider"), QVariant::fromValue<QObject*>(&updates)},
                                {QStringLiteral("commands"), QVariant::fromValue<QObject*>(&commands)}};
        properties.insert(extra);
        // The invalid QSize asks for no particular size: the window keeps its own, which the first
        // test checks as 1200 by 800.
        const bool loaded = grab.load(mainWindowQml(), properties, QSize());
        EXPECT_TRUE(loaded) << grab.error().toStdString();
        return loaded;
    }

    // Declared first because the settings file lies in it: the directory has to exist before the
    // settings are built and must go away after them.
    testsupport::TempTree tree;
    AppSettings settings;
    Theme theme;
    PermissionService permissions;
    FakeUpdateProvider updates;
    RecordingOpener opener;
    int settingsShown = 0;
    int quits = 0;
    MenuCommands commands;
    std::unique_ptr<MainWindowController> controller;
    testsupport::ItemMenuFixture menus;
    std::unique_ptr<MainWindowPanes> panes;
    // Declared last, so the window is destroyed before the objects its bindings read.
    testsupport::QmlGrab grab;
};

} // namespace

TEST(MainWindow, OpensAtItsSizesAndPaintsTheThemeBackgroundOfTheAppearance)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("VOSTRAND_SOURCE_DIR"));
    MainWindowFixture f;
    // Set before the load, so the first frame is already painted light; the dark half of the test
    // changes a window that is open.
    f.settings.setAppearance(AppAppearance::Light);
    ASSERT_TRUE(f.load());
    QQuickWindow* window = f.grab.window();
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    // Fully opaque with 0xf8 (248) in each channel. The point at y 120 lies below the menu bar,
    // the one at y 8 inside it.
    EXPECT_EQ(f.grab.grab().pixelColor(600, 120).rgb(), 0xfff8f8f8); // the theme's background
    EXPECT_EQ(f.grab.grab().pixelColor(600, 8).rgb(), f.theme.vostrandCard().rgb()); // the menu bar
    // Onboarding is still due, so showing the window must not have started a scan.
    EXPECT_FALSE(f.controller->sheets()->didAutoStartScan());

    // The window is not loaded again: the new colours have to arrive through the bindings, for the
    // background and the menu bar alike.
    f.settings.setAppearance(AppAppearance::Dark);
    EXPECT_EQ(f.grab.grab().pixelColor(600, 120).rgb(), 0xff0a0a0a);
    EXPECT_EQ(f.grab.grab().pixelColor(600, 8).rgb(), f.theme.vostrandCard().rgb()); // a dark menu bar
}

// The window's onboarding sheet hosts the login-first flow of the environment the composition root hands it.
TEST(MainWindow, TheOnboardingSheetHostsTheLoginFirstFlowOfItsEnvironment)
{
    // The environment outlives the window, as the composition root's does.
    accounttest::FakeAccount account;
    account.browserResult = SignInResult::cancelled(); // the sheet stays: the launch it would start has no engine
    LoginFirstFlowModel::Dependencies flow;
    flow.account = &account;
    flow.region = [] { return QString(); };
    // Finishes at once without sending anything, so the flow never waits on a server here.
    flow.submitConsents = [](bool, bool) -> QCoro::Task<void> { co_return; };
    LoginFirstEnvironment environment(flow);
    MainWindowFixture f;
    ASSERT_TRUE(f.load({{QStringLiteral("loginEnvironment"), QVariant::fromValue<QObject*>(&environment)}}));

    // The sheet's content lives in the window's overlay, outside the root item.
    const auto find = [&f](const char* name) { return f.grab.window()->findChild<QQuickItem*>(QLatin1String(name)); };
    auto* sheet = f.grab.window()->findChild<QObject*>(QStringLiteral("onboardingSheet"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    QQuickItem* signInStep = find("signInStep");
    ASSERT_TRUE(signInStep);
    EXPECT_TRUE(signInStep->isVisible());
    // The width is compared with the step's and not with a number, so the step can change its size
    // without breaking this test.
    EXPECT_EQ(sheet->property("width").toReal(), signInStep->width()); // the flow's own size
    // The sheet speaks in the application's font, its buttons included.
    for (const char* name : {"title", "valueProp"}) {
        auto* text = signInStep->findChild<QQuickItem*>(QLatin1String(name));
        ASSERT_TRUE(text) << name;
        EXPECT_EQ(text->property("font").value<QFont>().family(), QStringLiteral("Montserrat")) << name;
    }
    // The button carries its family in a property of its own, fontFamily, where the two texts
    // above have a whole font.
    auto* emailButton = signInStep->findChild<QQuickItem*>(QStringLiteral("emailButton"));
    ASSERT_TRUE(emailButton);
    EXPECT_EQ(emailButton->property("fontFamily").toString(), QStringLiteral("Montserrat"));

    ASSERT_TRUE(find("emailButton"));
    f.grab.click(find("emailButton"));
    // The email button goes through the browser sign-in as provider "email". As that was set to
    // end cancelled, onboarding remains due and the sheet stays open.
    EXPECT_EQ(account.browserProviders, QStringList {"email"});
    EXPECT_TRUE(f.controller->sheets()->showOnboarding());
    EXPECT_TRUE(sheet->property("visible").toBool());
}

// Covers both directions between QML and AppSettings: bindings read a list and a flag, and the
// completion handler writes a list back.
TEST(CoreQmlModule, QmlReadsAndWritesTheSettingsObject)
{
    testsupport::TempTree tree;
    AppSettings settings(QString::fromStdString(tree.path("settings.json")));
    // Added before the QML is loaded, so the first evaluation of the binding already finds it. The
    // entry's name is the last part of the path, media.
    settings.addRecentScan(QUrl::fromLocalFile(QStringLiteral("/srv/media")));

    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline("import QtQuick\nimport Vostrand.Settings\n"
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
    // The JavaScript array has to arrive as a string list in the same order.
    EXPECT_EQ(settings.gaugelingVolumes(), (QStringList {"/", "/srv"}));

    // Changed after the load, so the binding follows only if the setter sends its change signal.
    settings.setShowHiddenFiles(true);
    EXPECT_TRUE(grab.root()->property("hidden").toBool());
}

namespace {

// The types given to invokeMethod have to match the method's signature, and a QML function without
// type annotations takes and returns QVariant. If the call fails, the variant stays empty and the
// result is null.
QObject* menuAt(QObject* menuBar, int index)
{
    QVariant menu;
    QMetaObject::invokeMethod(menuBar, "menuAt", Q_RETURN_ARG(QVariant, menu), Q_ARG(QVariant, index));
    return menu.value<QObject*>();
}

// Here the method is typed, with an int in and an item out, so the QVariant form used for menuAt
// would not match. Null when the index has no item.
QObject* itemAt(QObject* menu, int index)
{
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}

// One line per entry: its text (a separator is "-") and its shortcut, if any.
QStringList entriesOf(QObject* menu)
{
    QStringList entries;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QObject* item = itemAt(menu, i);
        auto* action = item ? item->property("action").value<QObject*>() : nullptr;
        // An entry without an action counts as a separator, and so would an index that gives no
        // item.
        if (!action) {
            entries << QStringLiteral("-");
            continue;
        }
        const QVariant shortcut = action->property("shortcut");
        QString keys;
        // A shortcut is either text such as "Ctrl+W" or the number of a standard key.
        // QKeySequence::Copy arrives as a number and makes the line read "Copy [Ctrl+C]"; 0 is the
        // unknown key and counts as no shortcut.
        if (shortcut.typeId() == QMetaType::QString)
            keys = shortcut.toString();
        else if (shortcut.canConvert<int>() && shortcut.toInt() != 0)
            keys = QKeySequence(static_cast<QKeySequence::StandardKey>(shortcut.toInt())).toString();
        entries << (keys.isEmpty() ? action->property("text").toString()
                                   : action->property("text").toString() + QStringLiteral(" [") + keys + u']');
    }
    return entries;
}

// Returns the first action whose text matches exactly, including the one-character ellipsis in
// "Settings…", or null. Separators have no action and are passed over.
QObject* actionNamed(QObject* menu, const QString& text)
{
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QObject* item = itemAt(menu, i);
        auto* action = item ? item->property("action").value<QObject*>() : nullptr;
        if (action && action->property("text").toString() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Compares each menu as a whole list, so an added, missing or moved entry fails, and then triggers
// entries and looks at the fixture's counters.
TEST(MainWindowMenus, HoldOnlyTheAppsCommandsAndActThroughTheirServices)
{
    MainWindowFixture f;
    ASSERT_TRUE(f.load());
    auto* menuBar = f.grab.window()->property("menuBar").value<QObject*>();
    ASSERT_NE(menuBar, nullptr);
    ASSERT_EQ(menuBar->property("count").toInt(), 3);
    QObject* file = menuAt(menuBar, 0);
    QObject* edit = menuAt(menuBar, 1);
    QObject* help = menuAt(menuBar, 2);
    ASSERT_TRUE(file && edit && help);
    // The ampersand marks the letter that opens the menu together with Alt, and it is part of the
    // title.
    EXPECT_EQ(file->property("title").toString(), QStringLiteral("&File"));
    EXPECT_EQ(edit->property("title").toString(), QStringLiteral("&Edit"));
    EXPECT_EQ(help->property("title").toString(), QStringLiteral("&Help"));

    // Standard keys differ between desktops (Redo can be Ctrl+Shift+Z or Ctrl+Y), so the expected
    // text is asked from Qt instead of being written out.
    const auto standard = [](QKeySequence::StandardKey key) { return QKeySequence(key).toString(); };
    EXPECT_EQ(entriesOf(file), (QStringList{QStringLiteral("Settings… [Ctrl+,]"), QStringLiteral("-"),
                                            QStringLiteral("Close Window [Ctrl+W]"),
                                            QStringLiteral("Quit Vostrand [Ctrl+Q]")}));
    EXPECT_EQ(entriesOf(edit),
              (QStringList{QStringLiteral("Undo [") + standard(QKeySequence::Undo) + u']',
                           QStringLiteral("Redo [") + standard(QKeySequence::Redo) + u']', QStringLiteral("-"),
                           QStringLiteral("Cut [") + standard(QKeySequence::Cut) + u']',
                           QStringLiteral("Copy [") + standard(QKeySequence::Copy) + u']',
                           QStringLiteral("Paste [") + standard(QKeySequence::Paste) + u']',
                           QStringLiteral("Select All [") + standard(QKeySequence::SelectAll) + u']'}));
    // No shortcut on the help entries.
    // "Check for Updates…" right after About.
    EXPECT_EQ(entriesOf(help), (QStringList{QStringLiteral("Vostrand Help"), QStringLiteral("-"),
                                            QStringLiteral("About Vostrand"), QStringLiteral("Check for Updates…")}));

    QObject* settingsAction = actionNamed(file, QStringLiteral("Settings…"));
    ASSERT_NE(settingsAction, nullptr);
    // Triggers the action itself without opening the menu; the handler has run when the call
    // returns, so the counter can be read at once.
    QMetaObject::invokeMethod(settingsAction, "trigger");
    EXPECT_EQ(f.settingsShown, 1);

    // Quit goes through the application's quit path, from the menu and from its shortcut.
    QObject* quitAction = actionNamed(file, QStringLiteral("Quit Vostrand"));
    ASSERT_NE(quitAction, nullptr);
    QMetaObject::invokeMethod(quitAction, "trigger");
    EXPECT_EQ(f.quits, 1);
    // A key reaches a shortcut only in the active window, and activation comes from the window
    // system after a delay, hence the wait.
    f.grab.window()->requestActivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return f.grab.window()->isActive(); }));
    QTest::keyClick(f.grab.window(), Qt::Key_Q, Qt::ControlModifier);
    // Exactly one more than after the menu's trigger: the shortcut must reach the same callback,
    // and only once.
    EXPECT_EQ(f.quits, 2);

    QObject* helpAction = actionNamed(help, QStringLiteral("Vostrand Help"));
    ASSERT_NE(helpAction, nullptr);
    QMetaObject::invokeMethod(helpAction, "trigger");
    EXPECT_EQ(f.opener.opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://vostrand.example/vostrand"))}));

    // The update entry follows the provider's can-check flag as it changes.
    QObject* check = actionNamed(help, QStringLiteral("Check for Updates…"));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->property("enabled").toBool());
    // A disabled action ignores a trigger, so the count has to stay at 0 here and reach 1 only
    // after the flag is set.
    QMetaObject::invokeMethod(check, "trigger");
    EXPECT_EQ(f.updates.checks, 0);
    f.updates.setCanCheck(true);
    EXPECT_TRUE(check->property("enabled").toBool());
    QMetaObject::invokeMethod(check, "trigger");
    EXPECT_EQ(f.updates.checks, 1);
    // The flag also has to work downwards: an entry that was enabled goes back to disabled.
    f.updates.setCanCheck(false);
    EXPECT_FALSE(check->property("enabled").toBool());

    // The text is read without opening the About window, so its items have to exist as soon as the
    // main window is loaded.
    auto* aboutText = f.grab.window()->findChild<QObject*>(QStringLiteral("aboutText"));
    ASSERT_NE(aboutText, nullptr);
    EXPECT_EQ(aboutText->property("text").toString(),
              QStringLiteral("Version %1 (%2)").arg(Constants::version(), Constants::build()));
    auto* maker = f.grab.window()->findChild<QObject*>(QStringLiteral("aboutMaker"));
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker->property("text").toString(), QStringLiteral("Made by Tolvane"));
}

// No browser could show the help page: the window says so, whether the opener could not start or started and gave up.
TEST(MainWindowMenus, HelpThatNoBrowserCouldShowIsSaidInTheWindow)
{
    testsupport::TempTree tree;
    // The first half runs a real opener process that fails, without a window; the second half uses
    // the fixture's opener, which refuses on the spot. Both must lead to the same message.
    ProcessUrlOpener failing(QString::fromStdString(testsupport::writeFakeOpener(tree, 3)));
    // It gives up at once; on a loaded machine that may still come after the usual grace.
    failing.setGracePeriod(std::chrono::minutes(1));
    const QUrl page(QStringLiteral("https://vostrand.example/vostrand"));
    MenuCommands commands(failing, page, {});
    QSignalSpy failures(&commands, &MenuCommands::helpFailed);
    // True means only that the opener was started. That it failed is learned later, through
    // helpFailed, and the spy is attached beforehand to catch it.
    EXPECT_TRUE(commands.openHelp());
    ASSERT_TRUE(testsupport::waitUntil([&] { return failures.count() > 0; }, 30000));
    EXPECT_EQ(failures.at(0).at(0).toString(), MenuCommands::helpFailureMessage(page));
    EXPECT_EQ(MenuCommands::helpFailureMessage(page),
              QStringLiteral("No web browser could be opened to show Vostrand Help. It is at "
                             "https://vostrand.example/vostrand."));
    // Written by the opener script: it was really run, and with the address of the page.
    EXPECT_EQ(testsupport::readFile(tree.path("asked")), "https://vostrand.example/vostrand");

    MainWindowFixture f;
    ASSERT_TRUE(f.load());
    f.opener.opens = false;
    QObject* help = menuAt(f.grab.window()->property("menuBar").value<QObject*>(), 2);
    ASSERT_NE(help, nullptr);
    QMetaObject::invokeMethod(actionNamed(help, QStringLiteral("Vostrand Help")), "trigger");
    const auto find = [&f](const char* name) { return f.grab.window()->findChild<QObject*>(QLatin1String(name)); };
    // Looks the notice up again on each round and checks for null first, so it may also be created
    // only when it is needed.
    ASSERT_TRUE(testsupport::waitUntil([&] { return find("menuNotice") && find("menuNotice")->property("opened").toBool(); }));
    EXPECT_EQ(find("menuNotice")->property("title").toString(), QStringLiteral("Vostrand Help"));
    // The fixture's commands hold the same address as page, so the two messages can be compared.
    EXPECT_EQ(find("menuNoticeText")->property("text").toString(), MenuCommands::helpFailureMessage(page));
}

// An opener still at work when the grace is over counts as having opened the page until it gives up, however late:
// then the help page was not shown after all, and the window says so.
TEST(MainWindowMenus, HelpWhoseOpenerGivesUpAfterTheGraceIsSaidToo)
{
    testsupport::TempTree tree;
    ProcessUrlOpener late(QString::fromStdString(testsupport::writeLateFailingOpener(tree, 3)));
    // With no grace at all, openHelp() reports success while the opener is still running, and its
    // failure can only come afterwards.
    late.setGracePeriod(std::chrono::milliseconds(0));
    late.setFailureWindow(std::chrono::minutes(10)); // a late failure is seen however slow the machine
    const QUrl page(QStringLiteral("https://vostrand.example/vostrand"));
    MenuCommands commands(late, page, {});
    QSignalSpy failures(&commands, &MenuCommands::helpFailed);
    EXPECT_TRUE(commands.openHelp());
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::watchedByWaiter(tree.path("late-waiter")); }, 30000));
    // Read before the release file exists, so it shows that nothing is reported while the opener
    // is merely slow.
    EXPECT_EQ(failures.count(), 0);

    // This file lets the waiting opener go on and fail, so the test decides when the late failure
    // happens instead of relying on a delay.
    tree.file("late-release");
    ASSERT_TRUE(testsupport::waitUntil([&] { return failures.count() > 0; }, 30000));
    EXPECT_EQ(failures.at(0).at(0).toString(), MenuCommands::helpFailureMessage(page));
    // One attempt gives one notice, not a second one for the same failure.
    EXPECT_EQ(failures.count(), 1);
}

// shortcutText() takes the two forms a QML shortcut can have, text or a standard key's number, and
// gives the desktop's own spelling. No value or an empty string gives an empty text.
TEST(MainWindowMenus, ShortcutsReadAsTheDesktopWritesThem)
{
    EXPECT_EQ(MenuCommands::shortcutText(QStringLiteral("Ctrl+,")), QStringLiteral("Ctrl+,"));
    EXPECT_EQ(MenuCommands::shortcutText(QStringLiteral("Ctrl+W")), QStringLiteral("Ctrl+W"));
    EXPECT_EQ(MenuCommands::shortcutText(static_cast<int>(QKeySequence::SelectAll)),
              QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
    EXPECT_FALSE(MenuCommands::shortcutText(static_cast<int>(QKeySequence::Copy)).isEmpty());
    EXPECT_EQ(MenuCommands::shortcutText(QVariant()), QString());
    EXPECT_EQ(MenuCommands::shortcutText(QString()), QString());
}

TEST(MainWindowMenus, HelpOpensTheProductPageUnderTheWebSiteAndNothingWithoutOne)
{
    EXPECT_EQ(MenuCommands::productPage(QUrl(QStringLiteral("https://vostrand.example"))),
              QUrl(QStringLiteral("https://vostrand.example/vostrand")));
    EXPECT_EQ(MenuCommands::productPage(QUrl(QStringLiteral("https://maker.example/apps/"))),
              QUrl(QStringLiteral("https://maker.example/apps/vostrand")));
    // Neither of these is a web address, so openHelp() returns false and the opener is not called
    // at all.
    for (const QUrl& site : {QUrl(), QUrl(QStringLiteral("not a url at all"))}) {
        RecordingOpener opener;
        MenuCommands commands(opener, MenuCommands::productPage(site), {});
        EXPECT_FALSE(commands.openHelp()) << site.toString().toStdString();
        EXPECT_TRUE(opener.opened.empty());
    }
}

// A menu opens on the first click on its title, however the menu before it closed: also when it closed under a
// pointer resting on its own title (Escape, an entry chosen with the keyboard), which left Qt's menu bar believing a
// menu was open, so that the next click on another title only highlighted it.
TEST(MainWindowMenus, AMenuOpensOnTheFirstClickHoweverTheOneBeforeClosed)
{
    // Set before the window is built, so that its controls are created with hovering on.
    testsupport::ScopedEnvironment desktop {{"QT_QUICK_CONTROLS_HOVER_ENABLED", "1"}}; // a pointer that hovers
    MainWindowFixture f;
    ASSERT_TRUE(f.load());
    QQuickWindow* window = f.grab.window();
    window->requestActivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->isActive(); }));
    auto* menuBar = window->property("menuBar").value<QObject*>();
    ASSERT_NE(menuBar, nullptr);
    QObject* menus[] = {menuAt(menuBar, 0), menuAt(menuBar, 1), menuAt(menuBar, 2)};
    ASSERT_TRUE(menus[0] && menus[1] && menus[2]);
    // A popup reports opened only when its opening transition is over, which is why the helpers
    // below wait for it and do not read it once.
    const auto isOpen = [](QObject* menu) { return menu->property("opened").toBool(); };
    // Waits for the wanted menu, then checks that the two others are shut. The remainder goes
    // round the three: for 1 the others are 2 and 0.
    const auto opened = [&](int index) {
        return testsupport::waitUntil([&] { return isOpen(menus[index]); })
               && !isOpen(menus[(index + 1) % 3]) && !isOpen(menus[(index + 2) % 3]);
    };
    const auto allClosed = [&] {
        return testsupport::waitUntil([&] { return !isOpen(menus[0]) && !isOpen(menus[1]) && !isOpen(menus[2]); });
    };
    // The pointer moves to a title, then clicks it, as a hand does.
    const auto clickTitle = [&](int index) {
        // A menu's parent is its title in the bar. The title's centre is mapped to the scene, as
        // the mouse functions take window coordinates. A failed assertion leaves only this lambda.
        auto* title = menus[index]->property("parent").value<QQuickItem*>();
        ASSERT_NE(title, nullptr);
        const QPoint centre = title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint();
        QTest::mouseMove(window, centre);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    };
    // A point in the lower half of the 1200 by 800 window, far from the menu bar.
    const auto pointAway = [&] { QTest::mouseMove(window, QPoint(600, 500)); };

    struct Case {
        const char* what;
        std::function<void()> close; // closes File, open from a click on its title
    };
    // The first two rows differ only in where the pointer rests when Escape closes the menu; the
    // bar may not behave differently for it.
    const Case cases[] = {
        {"Escape, the pointer on the title", [&] { QTest::keyClick(window, Qt::Key_Escape); }},
        {"Escape, the pointer away",
         [&] {
             pointAway();
             QTest::keyClick(window, Qt::Key_Escape);
         }},
        {"an entry chosen with the keyboard",
         [&] {
             // Down goes to the first entry, Settings…, and Return chooses it; that is the one
             // count in settingsShown checked after the loop.
             QTest::keyClick(window, Qt::Key_Down);
             QTest::keyClick(window, Qt::Key_Return);
         }},
        {"a click on its title", [&] { clickTitle(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Moves away first, so that the pointer enters the File title anew in each round, whatever
        // the round before left behind.
        pointAway();
        clickTitle(0);
        ASSERT_TRUE(opened(0));
        c.close();
        ASSERT_TRUE(allClosed());
        // A single click has to be enough: a second one here would hide a title that was only
        // highlighted.
        clickTitle(1);
        EXPECT_TRUE(opened(1));
        // Leaves all menus closed, as the next round's click on File expects.
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(allClosed());
    }
    EXPECT_EQ(f.settingsShown, 1); // the entry chosen

    // While a menu is open, pointing at another title opens that one, and so do Left and Right, round the bar.
    pointAway();
    clickTitle(0);
    ASSERT_TRUE(opened(0));
    // Only a move, no click: 10 by 10 lies just inside the Help title's corner.
    QTest::mouseMove(window, menus[2]->property("parent").value<QQuickItem*>()->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_TRUE(opened(2));
    // Help is the last menu, so Right goes round from 2 to 0; Left then goes back from 0 to 2, and
    // once more to 1.
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_TRUE(opened(0));
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_TRUE(opened(2));
    QTest::keyClick(window, Qt::Key_Left);
    EXPECT_TRUE(opened(1));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(allClosed());
    // Alt and a title's underlined letter open its menu.
    pointAway();
    // H is the letter marked in "&Help". No menu is open and the pointer is away, so only the key
    // can have opened it.
    QTest::keyClick(window, Qt::Key_H, Qt::AltModifier);
    EXPECT_TRUE(opened(2));
}
