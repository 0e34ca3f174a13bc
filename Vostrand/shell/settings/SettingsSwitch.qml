import QtQuick
import QtQuick.Controls
import Vostrand.Core

// A switch drawn for the dark settings window: a grey track that turns to the accent colour, a white knob.
Switch {
    id: control

    // The settings window's theme: every switch sits in that window.
    readonly property Theme theme: Window.window ? Window.window.theme : null

    implicitWidth: 38
    implicitHeight: 22
    padding: 0
    spacing: 0
    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: 0
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? control.palette.highlight : (control.theme ? control.theme.switchTrack : "transparent")
        opacity: control.enabled ? 1 : 0.4

        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: control.theme ? control.theme.switchKnob : "transparent"
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
}
