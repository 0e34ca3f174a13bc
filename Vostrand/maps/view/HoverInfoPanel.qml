import QtQuick
import Vostrand.Maps

// The floating card describing the node under the mouse. It never takes the mouse: the chart below keeps it.
Item {
    id: panel

    property var node
    property bool dark: false
    // Lets tests hand in a model whose date reads they control.
    property HoverInfoModel model: HoverInfoModel {
        node: panel.node
        dark: panel.dark
    }

    readonly property var info: model.info
    // The last card shown stays in place while it fades out.
    property var shownInfo: info
    onInfoChanged: if (info.isValid) shownInfo = info

    implicitWidth: card.width
    implicitHeight: card.height
    enabled: false

    opacity: info.isValid ? 1 : 0
    scale: info.isValid ? 1 : 0.96
    transformOrigin: Item.TopRight
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

    // A soft shadow under the card, 2 points down.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: card.x - index * 2
            y: card.y + 2 - index * 2
            width: card.width + index * 4
            height: card.height + index * 4
            radius: 6 + index * 2
            color: "transparent"
            border.width: 2
            border.color: panel.model.shadow
            opacity: 0.35 / (index + 1)
        }
    }

    Rectangle {
        id: card
        width: Math.max(200, Math.min(260, content.implicitWidth + 20))
        height: content.implicitHeight + 20
        radius: 6
        color: panel.model.background
        border.width: 1
        border.color: panel.model.border

        Column {
            id: content
            x: 10
            y: 10
            width: card.width - 20
            spacing: 6

            Text {
                width: parent.width
                text: panel.shownInfo.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: "Montserrat"
                font.weight: Font.DemiBold
                font.pixelSize: 13
                color: panel.model.primaryText
            }
            Text {
                width: parent.width
                visible: panel.shownInfo.location !== ""
                text: panel.shownInfo.location
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: "Montserrat"
                font.pixelSize: 11
                color: panel.model.secondaryText
            }
            Rectangle {
                width: parent.width
                height: 1
                color: panel.model.border
            }
            Repeater {
                model: panel.shownInfo.rows
                Row {
                    required property var modelData
                    spacing: 0
                    Text {
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.label
                        textFormat: Text.PlainText
                        font.family: "Montserrat"
                        font.pixelSize: 11
                        color: panel.model.secondaryText
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.value
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        font.family: "JetBrains Mono"
                        font.pixelSize: 11
                        color: panel.model.primaryText
                    }
                }
            }
        }
    }
}
