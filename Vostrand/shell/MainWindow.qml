import QtQuick
import QtQuick.Controls
import Vostrand.Account
import Vostrand.Core
import Vostrand.MainWindow
import Vostrand.Shell.Settings
import Vostrand.Settings
import Vostrand.Shell.Updates

ApplicationWindow {
    id: main

    // From the composition root: the one settings object, the theme colours resolved for its appearance, and this
    // window's controller.
    required property AppSettings settings
    required property Theme theme
    required property MainWindowController controller
    // The update checker: "Check for Updates…" is enabled while it can check.
    required property UpdateProvider updateProvider
    // The menu bar's own commands: the settings window, the product page and the About text.
    required property QtObject commands
    // The context menu's actions (preview, reveal, collector, clipboard).
    property ItemMenu itemMenu: null
    // The models of the window's panes (sidebar, toolbar, lists, status bar, overlay).
    required property MainWindowPanes panes
    // What the onboarding sheet's sign-in runs on; without it the sheet has no flow to show.
    property LoginFirstEnvironment loginEnvironment: null

    objectName: "main"
    title: "Vostrand"
    width: 1200
    height: 800
    minimumWidth: 800
    minimumHeight: 600
    visible: true
    color: theme.vostrandBg
    font.family: "Montserrat"

    // Text editing for whichever text field has the focus.
    function editFocused(name) {
        const item = main.activeFocusItem
        if (item && typeof item[name] === "function")
            item[name]()
    }

    // A menu entry with its shortcut on the right.
    component MenuEntry: MenuItem {
        id: entry
        contentItem: Item {
            implicitWidth: entryText.implicitWidth + (entryKeys.text ? entryKeys.implicitWidth + 40 : 0)
            implicitHeight: entryText.implicitHeight
            Text {
                id: entryText
                anchors.verticalCenter: parent.verticalCenter
                text: entry.text
                textFormat: Text.PlainText
                font: entry.font
                color: entry.palette.windowText
            }
            Text {
                id: entryKeys
                objectName: "shortcutText"
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: entry.action ? main.commands.shortcutText(entry.action.shortcut) : ""
                textFormat: Text.PlainText
                font: entry.font
                color: entry.palette.windowText
                opacity: 0.6
            }
        }
    }

    menuBar: MenuBar {
        Menu {
            title: qsTr("&File")
            delegate: MenuEntry {}
            Action {
                text: qsTr("Settings…")
                shortcut: "Ctrl+,"
                onTriggered: main.commands.showSettings()
            }
            MenuSeparator {}
            Action {
                text: qsTr("Close Window")
                shortcut: "Ctrl+W"
                onTriggered: main.close()
            }
            Action {
                text: qsTr("Quit Vostrand")
                shortcut: "Ctrl+Q"
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: qsTr("&Edit")
            delegate: MenuEntry {}
            Action { text: qsTr("Undo"); shortcut: StandardKey.Undo; onTriggered: main.editFocused("undo") }
            Action { text: qsTr("Redo"); shortcut: StandardKey.Redo; onTriggered: main.editFocused("redo") }
            MenuSeparator {}
            Action { text: qsTr("Cut"); shortcut: StandardKey.Cut; onTriggered: main.editFocused("cut") }
            Action { text: qsTr("Copy"); shortcut: StandardKey.Copy; onTriggered: main.editFocused("copy") }
            Action { text: qsTr("Paste"); shortcut: StandardKey.Paste; onTriggered: main.editFocused("paste") }
            Action {
                text: qsTr("Select All")
                shortcut: StandardKey.SelectAll
                onTriggered: main.editFocused("selectAll")
            }
        }
        Menu {
            title: qsTr("&Help")
            delegate: MenuEntry {}
            Action {
                text: qsTr("Vostrand Help")
                onTriggered: main.commands.openHelp()
            }
            MenuSeparator {}
            Action {
                objectName: "checkForUpdates"
                text: qsTr("Check for Updates…")
                enabled: main.updateProvider.canCheckForUpdates
                onTriggered: main.updateProvider.checkForUpdates()
            }
            MenuSeparator {}
            Action {
                text: qsTr("About Vostrand")
                onTriggered: aboutDialog.open()
            }
        }
    }

    Dialog {
        id: aboutDialog
        anchors.centerIn: parent
        modal: true
        title: qsTr("About Vostrand")
        standardButtons: Dialog.Ok
        Label {
            objectName: "aboutText"
            text: "Vostrand\n" + main.commands.aboutText
            textFormat: Text.PlainText
        }
    }

    ContentView {
        anchors.fill: parent
        controller: main.controller
        panes: main.panes
        settings: main.settings
        theme: main.theme
        itemMenu: main.itemMenu
        onboardingFlow: main.loginEnvironment ? loginFirstFlow : null
    }

    Component {
        id: loginFirstFlow
        LoginFirstFlowView {
            environment: main.loginEnvironment
            initialStep: "signIn"
        }
    }
}
