import QtQuick
import QtQuick.Controls
import Vostrand.Core
import Vostrand.MainWindow

ApplicationWindow {
    id: main

    // From the composition root: the one settings object, the theme colours resolved for its appearance, and this
    // window's controller.
    required property AppSettings settings
    required property Theme theme
    required property MainWindowController controller
    // The update checker; until one is given, "Check for Updates…" stays disabled.
    property QtObject updateProvider: null
    // The context menu's actions (preview, reveal, collector, clipboard).
    property ItemMenu itemMenu: null
    // The models of the window's panes (sidebar, toolbar, lists, status bar, overlay).
    required property MainWindowPanes panes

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

    menuBar: MenuBar {
        Menu {
            title: qsTr("&File")
            Action {
                text: qsTr("Settings…")
                shortcut: "Ctrl+,"
                onTriggered: {
                    settingsWindow.show()
                    settingsWindow.raise()
                    settingsWindow.requestActivate()
                }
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
            Action {
                objectName: "checkForUpdates"
                text: qsTr("Check for Updates…")
                enabled: main.updateProvider !== null && main.updateProvider.canCheckForUpdates === true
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
            text: qsTr("Version %1").arg(Qt.application.version)
            textFormat: Text.PlainText
        }
    }

    // Stands in for the settings window until it exists.
    Window {
        id: settingsWindow
        title: qsTr("Settings")
        width: 640
        height: 420
        color: main.theme.vostrandBg
    }

    ContentView {
        anchors.fill: parent
        controller: main.controller
        panes: main.panes
        settings: main.settings
        theme: main.theme
        itemMenu: main.itemMenu
    }
}
