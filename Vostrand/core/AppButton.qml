import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The application's push button, one look in both appearances: bordered (the default: a raised fill with the theme's
// border), prominent (`highlighted`: filled with the accent, the mark of a default button, or with red when
// `destructive`) or plain (`flat`: the label alone, a soft accent fill under the pointer). A destructive bordered
// button takes red for its label, fill and outline. Disabled, the whole button fades.
Button {
    id: control

    required property Theme theme
    property bool destructive: false
    // A symbol before the label; relative paths resolve against this file, so callers pass Qt.resolvedUrl(...).
    property url symbol
    property real symbolSize: 12
    readonly property bool hasSymbol: String(control.symbol) !== ""
    readonly property color tint: destructive ? theme.destructive : theme.vostrandCyan
    property color textColor: highlighted ? (destructive ? theme.textOnFill : theme.defaultButtonText)
                                          : destructive ? theme.destructive
                                                        : flat ? theme.secondaryText : theme.text

    hoverEnabled: true
    font.family: "Montserrat"
    font.pixelSize: 12
    font.weight: highlighted ? Font.DemiBold : Font.Medium
    topPadding: 5
    bottomPadding: 5
    leftPadding: flat ? 8 : 12
    rightPadding: flat ? 8 : 12
    spacing: 5
    opacity: enabled ? 1 : 0.45

    contentItem: Row {
        spacing: control.hasSymbol && control.text !== "" ? control.spacing : 0
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.hasSymbol
            width: visible ? control.symbolSize : 0
            height: control.symbolSize
            source: control.symbol
            color: control.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.textColor
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        implicitWidth: 28
        implicitHeight: 26
        radius: 6
        visible: !control.flat || control.down || control.hovered || control.visualFocus
        color: control.highlighted ? (control.down ? Qt.darker(control.tint, 1.15) : control.tint)
             : control.flat ? Qt.alpha(control.tint, control.down ? 0.2 : 0.1)
             : control.destructive ? Qt.alpha(control.tint, control.down ? 0.25 : 0.12)
             : control.down ? control.theme.controlFillPressed : control.theme.vostrandElevated
        border.width: control.visualFocus ? 2 : (control.highlighted || control.flat ? 0 : 1)
        border.color: control.visualFocus ? Qt.alpha(control.theme.vostrandCyan, 0.6)
                    : control.destructive ? Qt.alpha(control.tint, 0.4) : control.theme.vostrandBorder
    }
}
