import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core

// Asks once, before error reports are switched off, whether to keep them. It closes only through its two buttons.
Popup {
    id: sheet

    required property Theme theme
    signal keep()
    signal turnOff()

    objectName: "optOutNoteSheet"
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    padding: 28
    width: Math.max(380, implicitWidth)
    background: Rectangle { color: sheet.theme.vostrandElevated; radius: 10; border.color: sheet.theme.vostrandBorder }

    contentItem: ColumnLayout {
        spacing: 20

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Before you turn this off"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 340
            Layout.preferredWidth: 340
            text: "These reports are fully anonymous and help us make Vostrand better for everyone — at no cost to you. No personal information or account details are ever included."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            opacity: 0.62
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            AppButton {
                objectName: "turnOffAnyway"
                theme: sheet.theme
                destructive: true
                font.pixelSize: 13
                text: "Turn off anyway"
                onClicked: sheet.turnOff()
            }
            AppButton {
                objectName: "keepSending"
                theme: sheet.theme
                font.pixelSize: 13
                text: "Keep sending"
                highlighted: true
                onClicked: sheet.keep()
            }
        }
    }
}
