import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core

// How an update check came out, in the application's look: the message, an optional line under it, and either one
// "OK" or "Close" beside the accepting button, which Return presses. Escape and the close button answer false.
Window {
    id: dialog

    required property Theme theme
    required property string message
    property string detail: ""
    // Empty: only "OK".
    property string acceptText: ""
    property url icon
    readonly property color textColor: theme.text

    signal answered(bool accepted)

    property bool answeredOnce: false
    function answer(accepted) {
        if (dialog.answeredOnce)
            return
        dialog.answeredOnce = true
        dialog.answered(accepted)
        dialog.close()
    }

    objectName: "updateDialog"
    title: "Software Update"
    flags: Qt.Dialog
    modality: Qt.NonModal
    width: 420
    height: body.implicitHeight + 48
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: theme.vostrandBg
    onClosing: answer(false)

    ColumnLayout {
        id: body
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        RowLayout {
            spacing: 16
            Layout.fillWidth: true

            // The application's logo, else its mark: a ring of the accent colour.
            Image {
                visible: dialog.icon.toString() !== ""
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                sourceSize: Qt.size(96, 96)
                source: dialog.icon
                fillMode: Image.PreserveAspectFit
            }
            Rectangle {
                visible: dialog.icon.toString() === ""
                Layout.alignment: Qt.AlignTop
                implicitWidth: 44
                implicitHeight: 44
                radius: 22
                color: "transparent"
                border.color: dialog.theme.vostrandCyan
                border.width: 5
                Rectangle {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    radius: 8
                    color: dialog.theme.vostrandCyan
                }
            }

            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Label {
                    objectName: "updateMessage"
                    Layout.fillWidth: true
                    text: dialog.message
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: dialog.textColor
                    font.family: "Montserrat"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                Label {
                    visible: dialog.detail !== ""
                    Layout.fillWidth: true
                    text: dialog.detail
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: dialog.textColor
                    opacity: 0.7
                    font.family: "Montserrat"
                    font.pixelSize: 13
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10

            component DialogButton: AppButton {
                property bool prominent: false
                theme: dialog.theme
                highlighted: prominent
                font.pixelSize: 13
                leftPadding: 16
                rightPadding: 16
                topPadding: 7
                bottomPadding: 7
            }

            DialogButton {
                objectName: "updateDismiss"
                text: dialog.acceptText === "" ? "OK" : "Close"
                prominent: dialog.acceptText === ""
                onClicked: dialog.answer(false)
            }
            DialogButton {
                objectName: "updateAccept"
                visible: dialog.acceptText !== ""
                text: dialog.acceptText
                prominent: true
                onClicked: dialog.answer(true)
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: dialog.answer(dialog.acceptText !== "")
    }
    Shortcut {
        sequence: "Escape"
        onActivated: dialog.answer(false)
    }
}
