import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.MainWindow

// The Full Disk Access sheet. Its texts, states and events live in FdaSheetModel; closing goes through the sheets
// controller, which also runs the grant close.
Popup {
    id: sheet

    required property WindowSheetsController sheets
    required property Theme theme
    readonly property FdaSheetModel model: sheets.fdaSheet

    objectName: "protectedFolderOverlay"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: 520
    height: Math.min(560, Math.max(480, body.implicitHeight))
    padding: 0
    onClosed: sheets.dismissProtectedOverlay()
    Component.onCompleted: if (sheets.showProtectedOverlay) open()

    Connections {
        target: sheet.sheets
        function onShowProtectedOverlayChanged() {
            if (sheet.sheets.showProtectedOverlay)
                sheet.open()
            else
                sheet.close()
        }
    }

    background: Rectangle { color: sheet.theme.vostrandBg; radius: 10; border.color: sheet.theme.vostrandBorder }

    component StepRow: RowLayout {
        required property int number
        required property string text
        spacing: 12
        Rectangle {
            implicitWidth: 24; implicitHeight: 24; radius: 12
            color: Qt.alpha(sheet.theme.vostrandCyan, 0.15)
            Label { anchors.centerIn: parent; text: parent.parent.number; font.family: "JetBrains Mono"
                    font.pixelSize: 13; color: sheet.theme.vostrandCyan }
        }
        Label { text: parent.text; textFormat: Text.PlainText; color: sheet.theme.secondaryText; font.pixelSize: 13
                Layout.fillWidth: true; wrapMode: Text.WordWrap }
    }

    ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        // Return is the default action: opening the settings while access is missing and they are offered, else the
        // button that closes the sheet. The sheet's content holds the focus while it is up.
        focus: true
        function pressDefault() {
            if (!sheet.model.hasFullDiskAccess && sheet.model.offersSystemSettings)
                sheet.model.openSystemSettings()
            else
                sheet.sheets.dismissProtectedOverlay()
        }
        Keys.onReturnPressed: pressDefault()
        Keys.onEnterPressed: pressDefault()

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 20

            // A shield with a lock, drawn: the icon set has no padlock.
            Item {
                Layout.topMargin: 24
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 40; implicitHeight: 44
                Rectangle { x: 4; y: 0; width: 32; height: 40; radius: 10; color: "transparent"
                            border.color: sheet.theme.vostrandCyan; border.width: 3 }
                Rectangle { x: 13; y: 20; width: 14; height: 11; radius: 2; color: sheet.theme.vostrandCyan }
                Rectangle { x: 15; y: 12; width: 10; height: 12; radius: 5; color: "transparent"
                            border.color: sheet.theme.vostrandCyan; border.width: 2 }
            }

            ColumnLayout {
                Layout.leftMargin: 24; Layout.rightMargin: 24
                Layout.alignment: Qt.AlignHCenter
                spacing: 10
                Label {
                    objectName: "fdaHeadline"
                    text: sheet.model.headline; textFormat: Text.PlainText
                    color: sheet.theme.text
                    font.pixelSize: 20; font.weight: Font.Bold
                    horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
                    Layout.maximumWidth: 420; Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    text: sheet.model.explanation; textFormat: Text.PlainText
                    font.pixelSize: 13; color: sheet.theme.secondaryText
                    horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
                    Layout.maximumWidth: 420; Layout.preferredWidth: 420; Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    text: sheet.model.privacyNote; textFormat: Text.PlainText
                    font.pixelSize: 11; font.weight: Font.Medium; color: sheet.theme.vostrandCyan
                    horizontalAlignment: Text.AlignHCenter; wrapMode: Text.WordWrap
                    Layout.maximumWidth: 420; Layout.alignment: Qt.AlignHCenter
                }
            }

            RowLayout {
                Layout.topMargin: 4
                Layout.alignment: Qt.AlignHCenter
                spacing: 10
                Rectangle {
                    implicitWidth: pill.implicitWidth + 28; implicitHeight: pill.implicitHeight + 14
                    radius: height / 2; color: sheet.theme.vostrandElevated
                    RowLayout {
                        id: pill
                        anchors.centerIn: parent
                        spacing: 8
                        Rectangle { implicitWidth: 8; implicitHeight: 8; radius: 4
                                    color: sheet.model.hasFullDiskAccess ? sheet.theme.success : sheet.theme.warning
                                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } } }
                        Label { objectName: "fdaStatus"; text: sheet.model.statusText; font.pixelSize: 11
                                font.weight: Font.DemiBold; color: sheet.theme.secondaryText }
                    }
                }
                AppButton {
                    objectName: "fdaRecheck"
                    theme: sheet.theme
                    visible: !sheet.model.hasFullDiskAccess
                    text: "Re-check"
                    symbol: Qt.resolvedUrl("icons/arrow-clockwise.svg")
                    font.pixelSize: 11; font.weight: Font.DemiBold
                    onClicked: sheet.model.recheck()
                }
            }

            Rectangle {
                visible: sheet.model.isTranslocated
                Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.fillWidth: true
                implicitHeight: warning.implicitHeight + 24
                radius: 8; color: Qt.alpha(sheet.theme.warning, 0.12); border.width: 0.5
                border.color: Qt.alpha(sheet.theme.warning, 0.4)
                RowLayout {
                    id: warning
                    anchors.fill: parent; anchors.margins: 12
                    spacing: 10
                    Label {
                        text: "\u26a0"; color: sheet.theme.warning; font.pixelSize: 14; Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 2
                        Label { text: "Move Vostrand to Applications first"; font.pixelSize: 11; font.weight: Font.DemiBold
                                color: sheet.theme.text }
                        Label { text: "Vostrand is running from a temporary location. Drag it to your Applications folder so Full Disk Access persists across launches."
                                font.pixelSize: 11; color: sheet.theme.secondaryText; wrapMode: Text.WordWrap
                                Layout.fillWidth: true }
                        AppButton { theme: sheet.theme; text: "Show in File Manager"; Layout.topMargin: 6
                                    onClicked: sheet.model.revealApplication() }
                    }
                }
            }

            ColumnLayout {
                Layout.leftMargin: 40; Layout.rightMargin: 40; Layout.topMargin: 4; Layout.fillWidth: true
                spacing: 10
                Repeater {
                    model: sheet.model.steps
                    delegate: StepRow {
                        required property int index
                        required property string modelData
                        number: index + 1
                        text: modelData
                        Layout.fillWidth: true
                    }
                }
            }

            Item { Layout.minimumHeight: 12; Layout.fillHeight: true }

            RowLayout {
                Layout.leftMargin: 24; Layout.rightMargin: 24; Layout.bottomMargin: 20
                Layout.alignment: Qt.AlignHCenter
                spacing: 12
                AppButton {
                    objectName: "fdaSecondary"
                    theme: sheet.theme
                    flat: true
                    text: sheet.model.secondaryButtonText
                    font.pixelSize: 13
                    topPadding: 8; bottomPadding: 8; leftPadding: 14; rightPadding: 14
                    onClicked: sheet.sheets.dismissProtectedOverlay()
                }
                AppButton {
                    objectName: "fdaOpenSettings"
                    theme: sheet.theme
                    visible: !sheet.model.hasFullDiskAccess && sheet.model.offersSystemSettings
                    highlighted: true
                    text: "Open System Settings"
                    font.pixelSize: 13
                    topPadding: 8; bottomPadding: 8
                    Layout.minimumWidth: 200
                    onClicked: sheet.model.openSystemSettings()
                }
            }
        }
    }
}
