import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core

// Stands in for the login-first flow until the application has it: the same completed() signal, no sign-in.
Item {
    id: placeholder

    required property Theme theme
    signal completed()

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 80
        spacing: 16
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Welcome to Vostrand"
            textFormat: Text.PlainText
            font.family: "Montserrat"
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: placeholder.theme.dark ? "#f2f2f2" : "#1c1c1c"
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Sign-in is not part of this build yet."
            textFormat: Text.PlainText
            font.family: "Montserrat"
            font.pixelSize: 13
            color: placeholder.theme.dark ? "#a3a3a3" : "#6b6b6b"
        }
        Button {
            objectName: "continueButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Continue"
            onClicked: placeholder.completed()
        }
    }
}
