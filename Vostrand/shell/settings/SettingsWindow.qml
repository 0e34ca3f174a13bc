import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Shell.Settings
import Vostrand.Settings
import Vostrand.Shell.Updates

// The settings window: seven tabs over one page stack, a fixed 540 by 600, always dark. It closes itself when a tab's
// model asks (a sign-out, the end of a reset), by reference.
ApplicationWindow {
    id: window

    required property AccountTabModel account
    required property MonitorTabModel monitor
    required property PrivacyTabModel privacy
    required property UpdatesTabModel updates
    required property AboutTabModel about
    required property AppSettings settings
    // Held dark by its owner, whatever the appearance setting.
    required property Theme theme
    property DiagnosticReportFlow reportFlow: null
    property UpdateProvider updater: null
    readonly property color textColor: theme.text

    objectName: "settingsWindow"
    title: "Settings"
    width: 540
    height: 600
    minimumWidth: 540
    maximumWidth: 540
    minimumHeight: 600
    maximumHeight: 600
    color: theme.vostrandBg
    font.family: "Montserrat"
    font.pixelSize: 17

    palette.window: theme.vostrandBg
    palette.windowText: textColor
    palette.text: textColor
    palette.buttonText: textColor
    palette.brightText: theme.defaultButtonText
    palette.base: theme.vostrandElevated
    palette.alternateBase: theme.vostrandCard
    palette.button: theme.vostrandElevated
    palette.light: theme.controlLight
    palette.midlight: theme.controlMidlight
    palette.mid: theme.vostrandBorder
    palette.dark: theme.vostrandCyan
    palette.shadow: theme.shadow
    palette.highlight: theme.vostrandCyan
    palette.highlightedText: theme.defaultButtonText
    palette.placeholderText: theme.placeholderText
    palette.toolTipBase: theme.vostrandElevated
    palette.toolTipText: textColor

    // Every showing starts on Account; the host tells the window's model about showings.
    onVisibleChanged: if (visible) tabs.currentIndex = 0

    Connections {
        target: window.account
        function onCloseRequested() { window.close() }
    }
    Connections {
        target: window.about
        function onCloseRequested() { window.close() }
    }

    // Escape closes the window unless a sheet or alert is up: that one takes the key first.
    readonly property bool sheetOpen: resetConfirm.visible || optOutNote.visible
        || (reportFlow !== null && (reportFlow.isSuccessPresented || reportFlow.isErrorPresented))
    Shortcut {
        objectName: "closeOnEscape"
        sequence: "Escape"
        enabled: !window.sheetOpen
        onActivated: window.close()
    }
    Shortcut {
        objectName: "closeWindowShortcut"
        sequence: "Ctrl+W"
        onActivated: window.close()
    }

    header: TabBar {
        id: tabs
        objectName: "settingsTabs"
        background: Rectangle { color: window.theme.vostrandCard }

        Repeater {
            model: [
                { title: "Account", icon: "icons/person-crop-circle.svg" },
                { title: "Appearance", icon: "icons/paintbrush.svg" },
                { title: "Scanning", icon: "icons/magnifyingglass.svg" },
                { title: "Monitor", icon: "icons/bell-badge.svg" },
                { title: "Privacy", icon: "icons/lock-shield.svg" },
                { title: "Updates", icon: "icons/arrow-down-circle.svg" },
                { title: "About", icon: "icons/info-circle.svg" }
            ]
            delegate: TabButton {
                id: tab
                required property var modelData
                objectName: "tab" + modelData.title
                text: modelData.title
                padding: 6
                background: Rectangle {
                    color: tab.checked ? window.theme.vostrandElevated : "transparent"
                }
                contentItem: ColumnLayout {
                    spacing: 3
                    SymbolIcon {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        source: tab.modelData.icon
                        color: tab.checked ? window.theme.vostrandCyan : window.textColor
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: tab.text
                        font.pixelSize: 11
                        color: tab.checked ? window.theme.vostrandCyan : window.textColor
                    }
                }
            }
        }
    }

    StackLayout {
        objectName: "settingsPages"
        anchors.fill: parent
        currentIndex: tabs.currentIndex

        AccountTab { theme: window.theme; account: window.account }
        AppearanceTab { theme: window.theme; settings: window.settings }
        ScanningTab { theme: window.theme; settings: window.settings }
        MonitorTab { theme: window.theme; monitor: window.monitor; settings: window.settings }
        PrivacyTab {
            theme: window.theme
            privacy: window.privacy
            account: window.account
            reportFlow: window.reportFlow
        }
        UpdatesTab { theme: window.theme; updates: window.updates; updater: window.updater }
        AboutTab { theme: window.theme; about: window.about }
    }

    VostrandOptOutNoteSheet {
        id: optOutNote
        theme: window.theme
        visible: window.privacy.showOptOutNote
        onKeep: window.privacy.keepSendingErrorReports()
        onTurnOff: window.privacy.turnOffErrorReports()
    }

    AppDialog {
        id: resetConfirm
        objectName: "resetConfirm"
        theme: window.theme
        title: "Reset Vostrand?"
        anchors.centerIn: Overlay.overlay
        width: 380
        visible: window.about.showResetConfirm
        closePolicy: Popup.CloseOnEscape
        onClosed: window.about.showResetConfirm = false
        Label {
            width: parent.width
            text: "This signs you out and clears local data. You'll need to sign in again. Continue?"
            wrapMode: Text.Wrap
            font.pixelSize: 13
        }
        // Cancel first, then the destructive choice, in this order on every platform.
        buttons: [
            AppButton {
                objectName: "resetCancel"
                theme: window.theme
                font.pixelSize: 13
                text: "Cancel"
                onClicked: resetConfirm.close()
            },
            AppButton {
                objectName: "resetConfirmButton"
                theme: window.theme
                destructive: true
                font.pixelSize: 13
                text: "Reset"
                onClicked: {
                    resetConfirm.close()
                    window.about.performReset()
                }
            }
        ]
    }

    Loader {
        active: window.reportFlow !== null
        sourceComponent: Item {
            DiagnosticSuccessSheet { flow: window.reportFlow; theme: window.theme }
            DiagnosticErrorSheet { flow: window.reportFlow; theme: window.theme }
        }
    }
}
