import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Cleanup

// One group of the duplicates pane: copies, size, what removing the extras frees, and the copies to tick.
Rectangle {
    id: card

    required property Theme theme
    required property DuplicateGroupsModel groupsModel
    required property int index
    required property string title
    required property string waste
    required property bool expanded
    required property int selectedCount
    required property string trashLabel
    required property bool allSelected
    required property var files
    // True while the pane is removing files.
    property bool disabled: false

    readonly property color secondary: theme.secondaryText
    readonly property color primary: theme.primaryText

    implicitHeight: column.implicitHeight
    radius: 8
    color: theme.vostrandElevated
    border.color: theme.vostrandBorder
    border.width: 1
    clip: true

    Component.onCompleted: groupsModel.rowShown(index)

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 10

            AbstractButton {
                objectName: "expandButton"
                Layout.preferredWidth: 12
                Layout.preferredHeight: 16
                onClicked: card.groupsModel.toggleExpanded(card.index)
                contentItem: Text {
                    text: card.expanded ? "\u25BE" : "\u25B8"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: card.secondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            ColumnLayout {
                spacing: 2
                Text {
                    objectName: "title"
                    text: card.title
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: card.primary
                }
                Text {
                    objectName: "waste"
                    text: card.waste
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: card.theme.vostrandCyan
                }
            }

            Item { Layout.fillWidth: true }

            AppButton {
                id: trashButton
                objectName: "trashButton"
                theme: card.theme
                highlighted: true
                destructive: true
                visible: card.selectedCount > 0
                enabled: !card.disabled && !card.allSelected
                text: card.trashLabel
                symbol: Qt.resolvedUrl("icons/trash.svg")
                onClicked: card.groupsModel.trash(card.index)
                HoverHandler { id: trashHover }
                AppToolTip {
                    objectName: "keepOneCopyTip"
                    theme: card.theme
                    visible: card.allSelected && trashHover.hovered
                    text: "Keep at least one copy"
                }
            }
        }

        Rectangle {
            objectName: "divider"
            visible: card.expanded
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            implicitHeight: 1
            color: card.theme.vostrandBorder
        }

        ColumnLayout {
            objectName: "fileList"
            visible: card.expanded
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 4

            Repeater {
                model: card.files
                delegate: RowLayout {
                    id: fileRow
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    Layout.bottomMargin: 2
                    spacing: 10

                    AppCheckBox {
                        objectName: "copyCheck"
                        theme: card.theme
                        checked: fileRow.modelData.checked
                        onToggled: card.groupsModel.setChecked(card.index, fileRow.index, checked)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Text {
                            Layout.fillWidth: true
                            text: fileRow.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: card.primary
                        }
                        Text {
                            objectName: "folder"
                            Layout.fillWidth: true
                            text: fileRow.modelData.folder
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font.pixelSize: 10
                            font.family: "JetBrains Mono"
                            color: card.secondary
                        }
                    }
                    AbstractButton {
                        id: revealButton
                        objectName: "revealButton"
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        AppToolTip {
                            theme: card.theme
                            visible: revealButton.hovered
                            text: "Show in File Manager"
                        }
                        onClicked: card.groupsModel.reveal(card.index, fileRow.index)
                        contentItem: Text {
                            text: "\u2197"
                            font.pixelSize: 11
                            color: card.secondary
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
        }
    }
}
