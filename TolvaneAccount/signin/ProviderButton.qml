import QtQuick
import QtQuick.Templates as T

// One provider button: an icon and a title centred on a rounded fill, at least 48 high, as wide as it is given.
T.AbstractButton {
    id: button

    property color fillColor
    property color outlineColor: "transparent"
    property color contentColor
    // An icon item to show before the title (an Image of a tinted icon, or the Google glyph).
    property Component glyph
    // The host application's text font; empty: the system font.
    property string fontFamily: ""

    implicitHeight: 48
    focusPolicy: Qt.StrongFocus
    Accessible.name: text

    background: Rectangle {
        radius: 12
        color: button.fillColor
        border.width: button.outlineColor.a > 0 ? 1 : 0
        border.color: button.outlineColor
    }

    contentItem: Item {
        implicitHeight: 48
        Row {
            anchors.centerIn: parent
            spacing: 10
            Loader {
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: button.glyph
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                textFormat: Text.PlainText
                color: button.contentColor
                font.pixelSize: 14
                font.family: button.fontFamily
                font.weight: Font.DemiBold
            }
        }
    }
}
