import QtQuick

// The one busy indicator of every view: twelve spokes of falling opacity turning in steps, drawn at any size.
// Qt's BusyIndicator is not used: its style pads a small one down to nothing, and under the software renderer (a
// machine without a graphics processor) it stands still. The turn here is an ordinary property animation on the
// GUI thread, which every renderer draws.
Item {
    id: spinner

    required property color color
    property bool running: visible

    implicitWidth: 16
    implicitHeight: 16

    Item {
        id: wheel
        anchors.fill: parent
        property int step
        rotation: step * 30

        Repeater {
            model: 12
            Rectangle {
                required property int index
                x: (wheel.width - width) / 2
                y: 0
                width: Math.max(1.5, wheel.width * 0.09)
                height: wheel.height * 0.28
                radius: width / 2
                color: spinner.color
                opacity: 1 - index / 13
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: wheel.height / 2
                    angle: -index * 30
                }
            }
        }

        NumberAnimation on step {
            from: 0
            to: 12
            duration: 1000
            loops: Animation.Infinite
            running: spinner.running
        }
    }
}
