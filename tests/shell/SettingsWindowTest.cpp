/*
 * Loads the real settings window from its QML and checks what a user would see and could press,
 * with the models over fakes. A test opens the window through its host, finds items by object
 * name, then acts by click, key press, invoked signal or a change in the model, and reads the
 * items' properties. Showing the window starts an asynchronous task, so `open` returns only once
 * that has finished and the volumes are in. Most state changes reach the items through bindings at
 * once, which is why checks often follow an action without a wait.
 */
#include "SettingsFixture.h"

#include "Vostrand/core/Theme.h"
#include "Vostrand/settings/GaugelingThreshold.h"
#include "Vostrand/shell/settings/SettingsWindowHost.h"
#include "support/TaskWait.h"
#include "support/WaitUntil.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The plugins are linked statically. Without a reference from here the linker could drop them, and
// the QML engine would not find their types. The macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(TolvaneAccount_SignInPlugin)

using namespace vostrand;
using namespace settingstest;

namespace {

// Walks the item tree (Repeater rows have an item parent but no object parent, so findChildren misses them).
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found)
{
    if (item->objectName() == name)
        found << item;
    for (QQuickItem* child : item->childItems())
        collect(child, name, found);
}

// Returns every match, hidden ones included, and an empty list when there is none; use it where a
// name may repeat or be absent.
QList<QQuickItem*> itemsNamed(QQuickWindow* window, const QString& name)
{
    QList<QQuickItem*> found;
    collect(window->contentItem(), name, found);
    return found;
}

// Whether the item and every ancestor up to the page are visible (a hidden row hides its children).
bool shown(QQuickItem* item)
{
    // `isVisible` gives the effective visibility, so an item inside a hidden parent counts as
    // hidden without a walk up the tree. Null counts as hidden too.
    return item && item->isVisible();
}

// Declaration order matters: the host is destroyed first, then the engine it was given, then the
// world whose models the window uses.
struct SettingsWindowFixture : ::testing::Test {
    SettingsWorld world;
    QQmlEngine engine;
    std::unique_ptr<SettingsWindowHost> host;

    SettingsWindowFixture()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The second name holds markup on purpose, as a drive's label is text from outside. Both
        // volumes are set before any test opens the window, because the listing is taken when it
        // is shown.
        world.volumes.volumes = {{"/", "System Disk", 245'107'000'000, 494'384'000'000},
                                 {"/media/ann/Backup", "Backup <i>2024</i>", 1'200'000'000'000, 2'000'000'000'000}};
        host = std::make_unique<SettingsWindowHost>(
            engine, SettingsWindowHost::Parts{*world.models, world.settings, nullptr, &world.updater});
    }

    QQuickWindow* open()
    {
        // Created before `show`, since the task may finish during that call. The checks here are
        // EXPECT because ASSERT can't be used in a function that returns a value.
        QSignalSpy finished(&world.models->window(), &SettingsWindowModel::windowTaskFinished);
        EXPECT_TRUE(host->show());
        if (finished.isEmpty()) {
            EXPECT_TRUE(finished.wait(5000));
        }
        return host->window();
    }

    QQuickItem* item(const QString& name)
    {
        const auto found = itemsNamed(host->window(), name);
        // The name must occur exactly once. A missing item fails here and then yields null, so
        // `EXPECT_FALSE(shown(item(...)))` can't pass just because a name was misspelt.
        EXPECT_EQ(found.size(), 1) << name.toStdString();
        return found.value(0);
    }

    void selectTab(int index)
    {
        QQuickItem* tabs = item(QStringLiteral("settingsTabs"));
        tabs->setProperty("currentIndex", index);
    }
};

} // namespace

TEST_F(SettingsWindowFixture, SevenTabsInOrderStartingOnAccountAtAFixedSize)
{
    QQuickWindow* window = open();
    ASSERT_NE(window, nullptr);
    // Equal minimum, maximum and actual size is what makes the window impossible to resize.
    EXPECT_EQ(window->size(), QSize(540, 600));
    EXPECT_EQ(window->minimumSize(), QSize(540, 600));
    EXPECT_EQ(window->maximumSize(), QSize(540, 600));
    EXPECT_EQ(window->title(), QStringLiteral("Settings"));
    QQuickItem* tabs = item(QStringLiteral("settingsTabs"));
    EXPECT_EQ(tabs->property("currentIndex").toInt(), 0);
    const QStringList titles{"Account", "Appearance", "Scanning", "Monitor", "Privacy", "Updates", "About"};
    QStringList seen;
    // Collects the titles from the tab bar itself, so the comparison below catches a missing,
    // extra or reordered tab alike.
    for (int i = 0; i < tabs->property("count").toInt(); ++i) {
        QQuickItem* tab = nullptr;
        QMetaObject::invokeMethod(tabs, "itemAt", Q_RETURN_ARG(QQuickItem*, tab), Q_ARG(int, i));
        seen << tab->property("text").toString();
    }
    EXPECT_EQ(seen, titles);
    // Dark whatever the appearance.
    EXPECT_EQ(window->color(), QColor(0x0a, 0x0a, 0x0a));

    // A later showing starts on Account again.
    selectTab(4);
    // Hiding keeps the window and its items, so `tabs` is still valid after the second `open`.
    window->hide();
    open();
    EXPECT_EQ(tabs->property("currentIndex").toInt(), 0);
}

TEST_F(SettingsWindowFixture, MonitorRowsFollowTheWatchAndQuietHours)
{
    open();
    selectTab(3);
    QQuickItem* schedule = item(QStringLiteral("scheduleRow"));
    QQuickItem* slider = item(QStringLiteral("thresholdSlider"));
    QQuickItem* pickers = item(QStringLiteral("quietHoursPickers"));
    QQuickItem* login = item(QStringLiteral("launchAtLoginSwitch"));
    // The watch is off in a new settings file, so the controls that depend on it start disabled.
    EXPECT_FALSE(schedule->isEnabled());
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(slider->property("from").toLongLong(), GaugelingThreshold::kMinimum);
    EXPECT_EQ(slider->property("to").toLongLong(), GaugelingThreshold::kMaximum);
    EXPECT_TRUE(login->isEnabled()) << "the login switch does not depend on the watch";
    EXPECT_FALSE(shown(pickers));

    // Two separate rules meet in the pickers: quiet hours decide whether they are visible, the
    // watch whether they are enabled. Here they are visible but still disabled.
    world.settings.setGaugelingQuietHoursEnabled(true);
    EXPECT_TRUE(shown(pickers));
    EXPECT_FALSE(pickers->isEnabled());
    // Goes through the model and not straight to the settings, because switching on here also asks
    // for notification permission. The fake denies it, which the warning check at the end of this
    // test needs.
    world.models->monitor().setGaugelingEnabled(true);
    EXPECT_TRUE(schedule->isEnabled());
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(pickers->isEnabled());
    world.settings.setGaugelingQuietHoursEnabled(false);
    EXPECT_FALSE(shown(pickers));

    // The volume group exists with volumes; its rows appear when opened, the only ticked drive guarded.
    QQuickItem* group = item(QStringLiteral("volumeGroup"));
    EXPECT_TRUE(shown(group));
    QQuickItem* toggle = item(QStringLiteral("volumeGroupToggle"));
    // Emits the button's signal directly, so the row need not be scrolled into view as it would
    // for a mouse click.
    QMetaObject::invokeMethod(toggle, "clicked");
    EXPECT_EQ(itemsNamed(host->window(), QStringLiteral("volumeRow")).size(), 2);
    // Leaves one of the two listed drives ticked. Its switch must be disabled, so that the last
    // watched drive can't be switched off.
    world.settings.setGaugelingVolumes({QStringLiteral("/")});
    const auto switches = itemsNamed(host->window(), QStringLiteral("volumeSwitch"));
    ASSERT_EQ(switches.size(), 2);
    // Adds 1 for each disabled switch: one enabled and one disabled give 0 + 1 = 1.
    int guarded = 0;
    for (QQuickItem* volumeSwitch : switches)
        guarded += volumeSwitch->isEnabled() ? 0 : 1;
    EXPECT_EQ(guarded, 1);

    // The notification warning follows the status.
    QQuickItem* warning = item(QStringLiteral("notificationWarning"));
    EXPECT_TRUE(shown(warning)) << "the switch-on asked and the fake denied";
    world.notifications.setStatus(NotificationPermission::Status::authorized);
    EXPECT_FALSE(shown(warning));
}

TEST_F(SettingsWindowFixture, NoVolumeGroupWithoutVolumes)
{
    // Undoes the fixture's two volumes before the window is shown; clearing them later would not
    // change the listing already taken.
    world.volumes.volumes.clear();
    open();
    EXPECT_FALSE(shown(item(QStringLiteral("volumeGroup"))));
}

TEST_F(SettingsWindowFixture, PrivacyFirstRowFollowsSignIn)
{
    open();
    selectTab(4);
    QQuickItem* send = item(QStringLiteral("sendDiagnosticReport"));
    QQuickItem* hint = item(QStringLiteral("signInHint"));
    EXPECT_FALSE(shown(send));
    EXPECT_TRUE(shown(hint));
    // Signing in on the fake while the page is open shows that the two rows swap through their
    // bindings, without a new showing.
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(shown(send));
    EXPECT_FALSE(shown(hint));
}

// Clicked by the user, a switch shows what its owner holds afterwards: the error-report switch stays on while the
// note asks first, and follows the choice once made.
TEST_F(SettingsWindowFixture, ClickedSwitchesShowTheirOwnersValueAfterwards)
{
    QQuickWindow* window = open();
    selectTab(4);
    QQuickItem* errors = item(QStringLiteral("errorReportsSwitch"));
    QQuickItem* analytics = item(QStringLiteral("analyticsSwitch"));
    // A real mouse click at the item's centre, given in window coordinates. It makes the switch
    // change its own checked state first, which an emitted signal would skip, and that is the
    // situation this test is about.
    auto click = [window](QQuickItem* target) {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    };
    ASSERT_TRUE(errors->property("checked").toBool());

    // The note has not been shown in this world yet, so the model asks first and leaves consent as
    // it was.
    click(errors);
    EXPECT_TRUE(world.models->privacy().showOptOutNote());
    EXPECT_TRUE(world.consentEnabled);
    EXPECT_TRUE(errors->property("checked").toBool()) << "nothing was switched off yet";
    world.models->privacy().keepSendingErrorReports();
    EXPECT_TRUE(errors->property("checked").toBool());

    click(errors); // the note was shown once: off at once
    EXPECT_FALSE(world.consentEnabled);
    EXPECT_FALSE(errors->property("checked").toBool());
    // A plain flag in the world that the model can't observe, hence the notification emitted by
    // hand on the next line.
    world.consentEnabled = true; // changed elsewhere (another window, a reset)
    emit world.models->privacy().errorReportsEnabledChanged();
    EXPECT_TRUE(errors->property("checked").toBool()) << "the switch still follows its owner after a click";

    click(analytics);
    EXPECT_FALSE(world.models->privacy().analyticsEnabled());
    EXPECT_FALSE(analytics->property("checked").toBool());
    // Changed through the model after a click, to show that the click did not cut the switch off
    // from its owner's value.
    world.models->privacy().setAnalyticsEnabled(true);
    EXPECT_TRUE(analytics->property("checked").toBool());
}

TEST_F(SettingsWindowFixture, TheResetAlertOffersCancelThenResetAndOnlyResetResets)
{
    QQuickWindow* window = open();
    selectTab(6);
    auto click = [window](QQuickItem* target) {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    };
    world.models->about().setShowResetConfirm(true);
    QQuickItem* cancel = item(QStringLiteral("resetCancel"));
    QQuickItem* reset = item(QStringLiteral("resetConfirmButton"));
    ASSERT_TRUE(cancel && reset);
    ASSERT_TRUE(shown(cancel) && shown(reset));
    // Compared in scene coordinates, since the two buttons' own x values would depend on their
    // parents. Cancel has to be on the left.
    EXPECT_LT(cancel->mapToScene({}).x(), reset->mapToScene({}).x());

    click(cancel);
    EXPECT_FALSE(world.models->about().showResetConfirm());
    EXPECT_FALSE(shown(reset));
    // This event is tracked when a reset starts, so its absence shows that Cancel started nothing.
    EXPECT_FALSE(world.calls.contains(QStringLiteral("track settings_reset_local_data")));

    world.models->about().setShowResetConfirm(true); // opens again after a cancel
    ASSERT_TRUE(shown(reset));
    // Watches from before the click, so a reset that completes within it is not missed.
    QSignalSpy finished(&world.models->about(), &AboutTabModel::resetFinished);
    click(reset);
    // The alert closes and the event is tracked during the click itself; only the end of the reset
    // may need the wait that follows.
    EXPECT_FALSE(world.models->about().showResetConfirm());
    EXPECT_TRUE(world.calls.contains(QStringLiteral("track settings_reset_local_data")));
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(5000));
    }
    EXPECT_TRUE(world.calls.contains(QStringLiteral("eraseLocalData")));
}

TEST_F(SettingsWindowFixture, ProviderButtonsStartTheBrowserSignInAndWaitWhileBusy)
{
    open();
    QQuickItem* buttons = item(QStringLiteral("providerButtons"));
    EXPECT_TRUE(shown(buttons));
    EXPECT_TRUE(shown(item(QStringLiteral("appleButton"))));
    QMetaObject::invokeMethod(item(QStringLiteral("googleButton")), "clicked");
    // The fake account writes to the shared call list; exactly one entry shows that one press
    // starts one sign-in, with the name of that button's provider.
    EXPECT_EQ(world.calls.filter(QStringLiteral("beginSignIn")), (QStringList{"beginSignIn google"}));
    // Set by hand, so the busy state holds for as long as the checks need it.
    world.account.setAuthenticating(true);
    for (const QString& name : {QStringLiteral("appleButton"), QStringLiteral("googleButton"),
                                QStringLiteral("emailButton")})
        EXPECT_FALSE(item(name)->isEnabled()) << name.toStdString();
    // Uses the list and not `item`, because a cancel button that doesn't exist at all is as
    // acceptable here as a hidden one.
    const auto cancel = itemsNamed(host->window(), QStringLiteral("cancelButton"));
    EXPECT_TRUE(cancel.isEmpty() || !cancel.first()->isVisible()) << "no cancel here";
}

TEST_F(SettingsWindowFixture, WaitingButtonsSayWhenTheKeyringHoldsThem)
{
    open();
    QQuickItem* note = item(QStringLiteral("waitNote"));
    EXPECT_FALSE(shown(note));
    // The wait for the keyring is part of a restore, so both states are set together and cleared
    // together.
    world.account.setRestoring(true);
    world.account.setWaitingForKeyring(true);
    EXPECT_TRUE(shown(note));
    EXPECT_EQ(note->property("text").toString(), vostrand::Account::waitingForKeyringText);
    EXPECT_EQ(note->property("textFormat").toInt(), 0) << "Text.PlainText";
    // Restoring holds the buttons back just as a running sign-in does; the note only tells the
    // user why.
    EXPECT_FALSE(item(QStringLiteral("emailButton"))->isEnabled());
    world.account.setWaitingForKeyring(false);
    world.account.setRestoring(false);
    EXPECT_FALSE(shown(note));
    EXPECT_TRUE(item(QStringLiteral("emailButton"))->isEnabled());
}

TEST_F(SettingsWindowFixture, AccountTabShowsOutsideTextPlainAndClosesOnSignOut)
{
    QQuickWindow* window = open();
    // The address carries markup, so the plain text format checked below is what keeps it from
    // being rendered as bold.
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("<b>ann</b>@example.com"));
    QQuickItem* display = item(QStringLiteral("accountDisplay"));
    EXPECT_EQ(display->property("textFormat").toInt(), 0) << "Text.PlainText";
    EXPECT_EQ(itemsNamed(window, QStringLiteral("accountLink")).size(), 3);
    EXPECT_FALSE(shown(item(QStringLiteral("providerButtons"))));
    // Waits for the fake's sign-out to complete. The account tab then asks to close, and the host
    // must both hide the window and tell the window model, or the next showing would start from a
    // wrong state.
    testsupport::waitFor(world.account.signOut());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(world.models->window().isSettingsPresented());
}

// Each page draws on the dark background whatever the appearance setting. With VOSTRAND_SHOT_DIR set, the pages are
// also written there as PNG files for a person to look at.
TEST_F(SettingsWindowFixture, EveryTabDrawsDarkEvenInTheLightAppearance)
{
    // The appearance and the other states are set before opening. Watch and quiet hours on, and a
    // status message from the updater, fill the pages with rows that would otherwise be hidden or
    // disabled.
    world.settings.setAppearance(AppAppearance::Light);
    world.settings.setGaugelingEnabled(true);
    world.settings.setGaugelingQuietHoursEnabled(true);
    world.updater.status = QStringLiteral("Update check failed: the feed could not be reached.");
    QQuickWindow* window = open();
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOT_DIR");
    if (!shots.isEmpty())
        window->grabWindow().save(shots + QStringLiteral("/30-grab-account-signed-out.png"));
    world.account.signIn(QStringLiteral("ta_1"), QStringLiteral("ann@example.com"));
    // Must follow the order of the tabs, because the position picks the tab and the name labels
    // its failure message and its picture.
    const QStringList names{"account", "appearance", "scanning", "monitor", "privacy", "updates", "about"};
    for (int tab = 0; tab < names.size(); ++tab) {
        selectTab(tab);
        if (tab == 3)
            QMetaObject::invokeMethod(item(QStringLiteral("volumeGroupToggle")), "clicked");
        // Renders the current tab and returns the picture. The pixel read below is (4, 300) in a
        // grab 600 pixels high; the background of 0x0a in each channel has a gray value of 10,
        // well under the limit of 40, while a light page would be far above it.
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        // Left of the cards, below the tab bar: the window's own background.
        EXPECT_LT(qGray(image.pixel(4, image.height() / 2)), 40) << names[tab].toStdString();
        if (!shots.isEmpty())
            image.save(shots + QStringLiteral("/30-grab-") + names[tab] + QStringLiteral(".png"));
    }
}

// Escape and Ctrl+W close the window like its close button; with an alert up, Escape closes only the alert.
TEST_F(SettingsWindowFixture, EscapeAndCtrlWCloseTheWindowButAnOpenAlertTakesEscapeFirst)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case& c : {Case{"Escape", Qt::Key_Escape, Qt::NoModifier}, Case{"Ctrl+W", Qt::Key_W, Qt::ControlModifier}}) {
        SCOPED_TRACE(c.name);
        // Opened anew for each case, since the previous one ends with the window closed.
        QQuickWindow* window = open();
        ASSERT_TRUE(window->isVisible());
        ASSERT_TRUE(testsupport::waitUntil([&] { return window->isActive(); })); // keys go to the active window
        QTest::keyClick(window, c.key, c.modifiers);
        EXPECT_FALSE(window->isVisible());
    }

    // Both cases above left the window hidden, so the alert part begins with a fresh showing.
    QQuickWindow* window = open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->isActive(); }));
    // Raised while the window is on its first tab, so the alert does not depend on the About tab
    // being selected.
    world.models->about().setShowResetConfirm(true);
    ASSERT_TRUE(shown(item(QStringLiteral("resetConfirmButton"))));
    // The same key twice, with different effects: the first press is used up by the alert and
    // leaves the window open, the second finds no alert and closes the window.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(world.models->about().showResetConfirm());
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}
