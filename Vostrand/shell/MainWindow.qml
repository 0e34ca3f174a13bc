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
    // Whether the focused item can do that edit now; the Edit entries are greyed out otherwise.
    function canEdit(name) {
        const item = main.activeFocusItem
        if (!item || typeof item[name] !== "function")
            return false
        switch (name) {
        case "undo": return item.canUndo === true
        case "redo": return item.canRedo === true
        case "paste": return item.canPaste === true
        case "cut": return item.selectedText !== undefined && item.selectedText !== "" && item.readOnly !== true
        case "copy": return item.selectedText !== undefined && item.selectedText !== ""
        default: return true
        }
    }

    // Text on the theme's surfaces: menus, the About card.
    readonly property color textColor: theme.text

    // A menu entry with its shortcut on the right.
    component MenuEntry: AppMenuItem {
        id: entry
        theme: main.theme
        shortcutText: entry.action ? main.commands.shortcutText(entry.action.shortcut) : ""
    }

    // An Edit entry acting on the focused text field, enabled while that edit can be made.
    component EditAction: Action {
        required property string edit
        enabled: main.canEdit(edit)
        onTriggered: main.editFocused(edit)
    }

    // A menu drawn in the theme's colours, light or dark with the window.
    component ThemedMenu: AppMenu {
        theme: main.theme
        delegate: Component { MenuEntry {} }
    }

    menuBar: AppMenuBar {
        objectName: "mainMenuBar"
        theme: main.theme
        ThemedMenu {
            title: qsTr("&File")
            Action {
                text: qsTr("Settings…")
                shortcut: "Ctrl+,"
                onTriggered: main.commands.showSettings()
            }
            AppMenuSeparator { theme: main.theme }
            Action {
                text: qsTr("Close Window")
                shortcut: "Ctrl+W"
                onTriggered: main.close()
            }
            Action {
                text: qsTr("Quit Vostrand")
                shortcut: "Ctrl+Q"
                onTriggered: main.commands.quit()
            }
        }
        ThemedMenu {
            title: qsTr("&Edit")
            EditAction { text: qsTr("Undo"); shortcut: StandardKey.Undo; edit: "undo" }
            EditAction { text: qsTr("Redo"); shortcut: StandardKey.Redo; edit: "redo" }
            AppMenuSeparator { theme: main.theme }
            EditAction { text: qsTr("Cut"); shortcut: StandardKey.Cut; edit: "cut" }
            EditAction { text: qsTr("Copy"); shortcut: StandardKey.Copy; edit: "copy" }
            EditAction { text: qsTr("Paste"); shortcut: StandardKey.Paste; edit: "paste" }
            EditAction { text: qsTr("Select All"); shortcut: StandardKey.SelectAll; edit: "selectAll" }
        }
        ThemedMenu {
            title: qsTr("&Help")
            Action {
                text: qsTr("Vostrand Help")
                onTriggered: main.commands.openHelp()
            }
            AppMenuSeparator { theme: main.theme }
            Action {
                text: qsTr("About Vostrand")
                onTriggered: aboutDialog.open()
            }
            // Right after About, where the application menu of other desktops keeps it.
            Action {
                objectName: "checkForUpdates"
                text: qsTr("Check for Updates…")
                enabled: main.updateProvider.canCheckForUpdates
                onTriggered: main.updateProvider.checkForUpdates()
            }
        }
    }

    // A help page no browser could show is said in the window, as an item no file manager could show.
    Connections {
        target: main.commands
        function onHelpFailed(message) { content.showMenuNotice(qsTr("Vostrand Help"), message) }
    }

    // The About card: the application's logo, name, version and maker, in the window's colours.
    Popup {
        id: aboutDialog
        objectName: "aboutDialog"
        anchors.centerIn: Overlay.overlay
        modal: true
        focus: true
        width: 340
        padding: 28
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            color: main.theme.vostrandElevated
            radius: 12
            border.color: main.theme.vostrandBorder
        }
        contentItem: Column {
            spacing: 10
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 64
                sourceSize: Qt.size(128, 128)
                source: "qrc:/qt/qml/Vostrand/Account/VostrandLogo.svg"
                fillMode: Image.PreserveAspectFit
            }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Vostrand"
                color: main.textColor
                font.family: "Montserrat"
                font.pixelSize: 20
                font.weight: Font.Bold
            }
            Label {
                objectName: "aboutText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: main.commands.aboutText
                textFormat: Text.PlainText
                color: main.textColor
                opacity: 0.7
                font.family: "JetBrains Mono"
                font.pixelSize: 12
            }
            Label {
                objectName: "aboutMaker"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Made by " + main.commands.makerName
                textFormat: Text.PlainText
                color: main.textColor
                opacity: 0.7
                font.family: "Montserrat"
                font.pixelSize: 13
            }
            Item { width: 1; height: 8 }
            AppButton {
                id: aboutOk
                objectName: "aboutOk"
                theme: main.theme
                highlighted: true
                anchors.horizontalCenter: parent.horizontalCenter
                text: "OK"
                focus: true
                font.pixelSize: 13
                leftPadding: 28
                rightPadding: 28
                topPadding: 7
                bottomPadding: 7
                onClicked: aboutDialog.close()
                Keys.onReturnPressed: aboutDialog.close()
                Keys.onEnterPressed: aboutDialog.close()
            }
        }
    }

    ContentView {
        id: content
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
