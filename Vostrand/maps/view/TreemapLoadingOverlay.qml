import QtQuick
import Platform.Quick

// Shown over a map while its first layout is computed: a spinner and one line. The background stays clear.
Item {
    id: overlay

    property string label
    property bool shown: false
    required property color accent
    required property color textColor

    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 150 } }

    Column {
        anchors.centerIn: parent
        spacing: 12

        ActivitySpinner {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            color: overlay.accent
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: overlay.label
            textFormat: Text.PlainText
            color: overlay.textColor
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
}
