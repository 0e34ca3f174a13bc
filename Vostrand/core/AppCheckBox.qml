import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The application's check box: a small rounded box in the theme's colours (the accent with a white tick when
// checked), beside an optional label in the caption font. The style's own box is a large white square that glares in
// the dark appearance.
CheckBox {
    id: box

    required property Theme theme
    property color textColor: theme.secondaryText

    padding: 0
    spacing: 6
    font.family: "Montserrat"
    font.pixelSize: 11

    indicator: Rectangle {
        implicitWidth: 14
        implicitHeight: 14
        x: box.leftPadding
        y: box.topPadding + (box.availableHeight - height) / 2
        radius: 3
        opacity: box.enabled ? 1 : 0.45
        color: box.checked ? box.theme.vostrandCyan
                           : (box.down ? box.theme.controlFillPressed : box.theme.controlFill)
        border.width: box.checked ? 0 : 1
        border.color: box.visualFocus ? box.theme.vostrandCyan
                                      : box.theme.controlBorder
        Canvas {
            id: tick
            anchors.fill: parent
            visible: box.checked
            onVisibleChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = box.theme.textOnFill.toString()
                ctx.lineWidth = 1.8
                ctx.lineCap = "round"
                ctx.lineJoin = "round"
                ctx.beginPath()
                ctx.moveTo(width * 0.24, height * 0.52)
                ctx.lineTo(width * 0.43, height * 0.7)
                ctx.lineTo(width * 0.76, height * 0.3)
                ctx.stroke()
            }
        }
    }

    contentItem: Text {
        leftPadding: box.text !== "" ? box.indicator.width + box.spacing : box.indicator.width
        text: box.text
        textFormat: Text.PlainText
        font: box.font
        color: box.textColor
        opacity: box.enabled ? 1 : 0.45
        verticalAlignment: Text.AlignVCenter
    }
}
