import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core

// The application's dialog: a rounded card in the theme's raised colour over the dimmed window, its title in bold
// and its AppButtons right-aligned along the bottom in the order given (`buttons`). Each button closes the dialog
// itself (accept(), reject() or close()); Return is the caller's to map to its default button.
Dialog {
    id: dialog

    required property Theme theme
    property alias buttons: buttonRow.children

    modal: true
    padding: 20
    topPadding: 10
    font.family: "Montserrat"

    background: Rectangle {
        radius: 10
        color: dialog.theme.vostrandElevated
        border.color: dialog.theme.vostrandBorder
    }

    header: Text {
        visible: text !== ""
        topPadding: 18
        leftPadding: 20
        rightPadding: 20
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: "Montserrat"
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: dialog.theme.text
    }

    footer: Item {
        implicitWidth: buttonRow.implicitWidth + 40
        implicitHeight: buttonRow.implicitHeight + 20
        RowLayout {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.top: parent.top
            spacing: 8
        }
    }
}
