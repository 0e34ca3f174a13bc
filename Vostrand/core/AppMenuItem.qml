import QtQuick
import QtQuick.Controls
import Vostrand.Core

// An entry of an AppMenu: its text in the theme's text colour, a tick while checked, an optional shortcut at the right
// edge, and an accent tint under the pointer or the keyboard.
MenuItem {
    id: item

    required property Theme theme
    // Shown greyed at the right edge; empty for none.
    property string shortcutText: ""

    implicitHeight: Math.max(26, implicitContentHeight + topPadding + bottomPadding)
    topPadding: 4
    bottomPadding: 4
    leftPadding: 8
    rightPadding: 10

    indicator: Text {
        x: item.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        visible: item.checkable && item.checked
        text: "\u2713"
        font.pixelSize: 12
        color: item.theme.vostrandCyan
    }

    contentItem: Item {
        readonly property real indent: item.checkable ? 18 : 0
        implicitWidth: indent + label.implicitWidth + (keys.text !== "" ? keys.implicitWidth + 40 : 0)
        implicitHeight: label.implicitHeight
        Text {
            id: label
            x: parent.indent
            width: parent.width - x - (keys.text !== "" ? keys.implicitWidth + 12 : 0)
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: item.font
            color: item.theme.text
            opacity: item.enabled ? 1 : 0.4
        }
        Text {
            id: keys
            objectName: "shortcutText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcutText
            textFormat: Text.PlainText
            font: item.font
            color: item.theme.secondaryText
            opacity: item.enabled ? 1 : 0.6
        }
    }

    background: Rectangle {
        implicitWidth: 180
        radius: 5
        color: item.down ? Qt.alpha(item.theme.vostrandCyan, 0.35)
             : item.highlighted ? Qt.alpha(item.theme.vostrandCyan, 0.2) : "transparent"
    }
}
