import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.MainWindow

// Covers the content area while a scan runs: the share of the volume scanned (or the items found), the phase, four
// live figures, the path being read and a progress bar. It has no controls.
Rectangle {
    id: overlay

    required property ScanOverlayFigures figures
    required property Theme theme
    readonly property color primary: theme.primaryText
    readonly property color secondary: theme.secondaryText
    readonly property color tertiary: theme.tertiaryText

    color: Qt.alpha(theme.vostrandBg, 0.82)
    // Takes the clicks meant for the views beneath it.
    MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons }

    component Stat: Column {
        property alias value: valueText.text
        property alias label: labelText.text
        spacing: 2
        Text {
            id: valueText
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            font.family: "JetBrains Mono"
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: overlay.primary
        }
        Text {
            id: labelText
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            font.pixelSize: 10
            font.bold: true
            font.capitalization: Font.AllUppercase
            font.letterSpacing: 0.5
            color: overlay.tertiary
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 560)
        spacing: 0

        Text {
            objectName: "bigFigure"
            Layout.alignment: Qt.AlignHCenter
            text: overlay.figures.bigFigure
            textFormat: Text.PlainText
            font.family: "JetBrains Mono"
            font.pixelSize: 64
            font.bold: true
            color: overlay.theme.vostrandCyan
        }
        Text {
            objectName: "phaseCaption"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 2
            text: overlay.figures.phaseCaption
            textFormat: Text.PlainText
            font.family: "Montserrat"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            font.capitalization: Font.AllUppercase
            color: overlay.secondary
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 32
            spacing: 32
            Stat { objectName: "overlaySize"; value: overlay.figures.sizeText; label: "Size" }
            Stat { objectName: "overlayFiles"; value: overlay.figures.filesText; label: "Files" }
            Stat { objectName: "overlayFolders"; value: overlay.figures.foldersText; label: "Folders" }
            Stat { objectName: "overlaySpeed"; value: overlay.figures.speedText; label: "Speed" }
        }
        Text {
            objectName: "overlayPath"
            visible: overlay.figures.pathText !== ""
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            Layout.maximumWidth: 500
            Layout.preferredWidth: Math.min(implicitWidth, 500)
            text: overlay.figures.pathText
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.family: "JetBrains Mono"
            font.pixelSize: 11
            color: overlay.tertiary
        }
        Item {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: overlay.figures.pathText !== "" ? 16 : 36
            Layout.preferredWidth: 400
            Layout.preferredHeight: 6
            Rectangle {
                objectName: "overlayBar"
                visible: overlay.figures.hasPercent
                anchors.fill: parent
                radius: 3
                color: overlay.theme.vostrandBorder
                Rectangle {
                    objectName: "barFill"
                    height: parent.height
                    radius: 3
                    width: parent.width * overlay.figures.percent / 100
                    color: overlay.theme.vostrandCyan
                    Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                }
            }
            ProgressBar {
                objectName: "indeterminate"
                visible: !overlay.figures.hasPercent
                anchors.fill: parent
                indeterminate: true
            }
        }
    }
}
