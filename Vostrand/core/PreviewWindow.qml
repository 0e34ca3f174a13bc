import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Platform.Quick
import Vostrand.Core

// The preview of one item: a picture, the start of a text file, or facts about it. Space or Escape closes it.
Window {
    id: window

    required property PreviewPresenter presenter

    title: presenter.title
    width: 720
    height: 540
    minimumWidth: 320
    minimumHeight: 240
    color: palette.window

    SystemPalette { id: palette }

    Shortcut {
        sequences: ["Space", "Escape"]
        onActivated: window.presenter.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Text {
            Layout.fillWidth: true
            text: window.presenter.title
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.family: "Montserrat"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: palette.windowText
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ActivitySpinner {
                anchors.centerIn: parent
                visible: window.presenter.kind === "loading"
                width: 32
                height: 32
                color: palette.windowText
            }

            PreviewImage {
                objectName: "previewImage"
                anchors.fill: parent
                visible: window.presenter.kind === "image"
                image: window.presenter.image
            }

            Flickable {
                objectName: "previewText"
                anchors.fill: parent
                visible: window.presenter.kind === "text"
                clip: true
                contentWidth: width
                contentHeight: textBody.implicitHeight
                ScrollBar.vertical: ScrollBar {}

                Text {
                    id: textBody
                    width: parent.width
                    text: window.presenter.kind === "text" ? window.presenter.text : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.family: "JetBrains Mono"
                    font.pixelSize: 12
                    color: palette.text
                }
            }
        }

        GridLayout {
            objectName: "previewFacts"
            Layout.fillWidth: true
            Layout.fillHeight: window.presenter.kind === "facts"
            Layout.alignment: Qt.AlignTop
            columns: 2
            columnSpacing: 12
            rowSpacing: 4
            visible: window.presenter.kind !== "loading"

            Repeater {
                model: window.presenter.facts
                delegate: Text {
                    required property var modelData
                    required property int index
                    Layout.row: index
                    Layout.column: 0
                    Layout.alignment: Qt.AlignRight | Qt.AlignTop
                    text: modelData.label
                    textFormat: Text.PlainText
                    font.family: "Montserrat"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: palette.windowText
                    opacity: 0.6
                }
            }
            Repeater {
                model: window.presenter.facts
                delegate: Text {
                    required property var modelData
                    required property int index
                    Layout.row: index
                    Layout.column: 1
                    Layout.fillWidth: true
                    text: modelData.value
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.family: "Montserrat"
                    font.pixelSize: 12
                    color: palette.windowText
                }
            }
            Item { Layout.row: 99; Layout.fillHeight: true }
        }
    }
}
