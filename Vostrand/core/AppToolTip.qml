import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The application's tool tip: a small rounded card in the theme's raised colour, above the item it is declared in,
// shown after a short delay while `visible` holds. Qt's own is a white box with a black frame in either appearance.
ToolTip {
    id: tip

    required property Theme theme

    delay: 600
    width: Math.min(implicitWidth, 360)
    topPadding: 5
    bottomPadding: 5
    leftPadding: 8
    rightPadding: 8
    font.family: "Montserrat"
    font.pixelSize: 11

    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: tip.font
        color: tip.theme.text
    }
    background: Rectangle {
        radius: 5
        color: tip.theme.vostrandElevated
        border.color: tip.theme.vostrandBorder
    }
}
