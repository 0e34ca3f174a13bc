import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The application's slider: a thin track filled with the accent up to a white knob. Disabled, the fill turns grey and
// the whole control fades, so it reads as off beside the disabled rows around it.
Slider {
    id: control

    required property Theme theme

    implicitHeight: 22
    padding: 2

    background: Item {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 200
        implicitHeight: 4
        width: control.availableWidth
        height: 4
        opacity: control.enabled ? 1 : 0.45
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: control.theme.switchTrack
        }
        Rectangle {
            objectName: "sliderFill"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: control.enabled ? control.theme.vostrandCyan : control.theme.tertiaryText
        }
    }

    handle: Rectangle {
        objectName: "sliderKnob"
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: 9
        opacity: control.enabled ? 1 : 0.45
        color: control.pressed ? control.theme.controlFillPressed : control.theme.switchKnob
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? control.theme.vostrandCyan : control.theme.controlBorder
    }
}
