import QtQuick
import QtQuick.Controls
import Vostrand.Core

// A small segmented control: one segment per entry ({"icon": file in icons/} or {"text": ...}, with an optional
// {"tip": ...} of its own); choosing one reports its index at once.
Rectangle {
    id: picker

    required property Theme theme
    required property var segments
    property int currentIndex: 0
    property string tip: ""
    signal picked(int index)

    implicitHeight: 20
    radius: 5
    color: theme.vostrandElevated
    border.color: theme.vostrandBorder
    border.width: 0.5

    AppToolTip {
        theme: picker.theme
        visible: picker.tip !== "" && hover.hovered
        text: picker.tip
    }
    HoverHandler { id: hover }

    Row {
        anchors.fill: parent
        anchors.margins: 1
        Repeater {
            model: picker.segments
            delegate: Rectangle {
                id: segment
                required property var modelData
                required property int index
                readonly property bool chosen: picker.currentIndex === index
                objectName: "segment" + index
                width: (picker.width - 2) / picker.segments.length
                height: parent.height
                radius: 4
                color: chosen ? picker.theme.vostrandCyan : "transparent"
                SymbolIcon {
                    visible: segment.modelData.icon !== undefined
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    // Text segments keep a valid source: an empty one would be read as a file named "".
                    source: "icons/" + (segment.modelData.icon !== undefined ? segment.modelData.icon : "square-grid-2x2") + ".svg"
                    color: segment.chosen ? picker.theme.textOnFill : picker.theme.segmentText
                }
                Text {
                    visible: segment.modelData.text !== undefined
                    anchors.centerIn: parent
                    text: segment.modelData.text !== undefined ? segment.modelData.text : ""
                    textFormat: Text.PlainText
                    font.family: "Montserrat"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: segment.chosen ? picker.theme.textOnFill : picker.theme.segmentText
                }
                MouseArea {
                    id: segmentArea
                    anchors.fill: parent
                    hoverEnabled: segment.modelData.tip !== undefined
                    onClicked: picker.picked(segment.index)
                }
                AppToolTip {
                    theme: picker.theme
                    visible: segment.modelData.tip !== undefined && segmentArea.containsMouse
                    text: segment.modelData.tip !== undefined ? segment.modelData.tip : ""
                }
            }
        }
    }
}
