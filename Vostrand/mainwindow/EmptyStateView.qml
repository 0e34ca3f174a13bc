import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.MainWindow

// The content area's start screen: the system disk's usage card (when it can be read), a title, a line of
// explanation and the button that scans the whole system disk.
Item {
    id: empty

    required property VolumeInfo volume
    required property Theme theme
    signal scanRequested()
    readonly property color primary: theme.primaryText
    readonly property color secondary: theme.secondaryText
    readonly property color green: theme.success
    readonly property color bandColor: volume.band === VolumeInfo.Red ? theme.destructive
                                     : volume.band === VolumeInfo.Orange ? theme.warning
                                     : theme.vostrandCyan

    // The figures are read when the screen appears and again whenever the window comes forward.
    onVisibleChanged: if (visible) volume.refresh()
    Component.onCompleted: if (visible) volume.refresh()
    Connections {
        target: empty.Window.window
        function onActiveChanged() {
            if (empty.visible && empty.Window.window.active)
                empty.volume.refresh()
        }
    }

    component Stat: Column {
        property alias value: valueText.text
        property alias label: labelText.text
        property alias valueColor: valueText.color
        spacing: 4
        Text {
            id: valueText
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            font.family: "JetBrains Mono"
            font.pixelSize: 22
            font.bold: true
        }
        Text {
            id: labelText
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            font.family: "Montserrat"
            font.pixelSize: 12
            font.weight: Font.Medium
            font.capitalization: Font.AllUppercase
            font.letterSpacing: 0.5
            color: empty.secondary
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 0

        Item {
            objectName: "volumeCard"
            visible: empty.volume.available
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 32
            implicitWidth: 420
            implicitHeight: cardColumn.implicitHeight + 40

            // A soft shadow 4 px down: a few widening rings of low alpha.
            Repeater {
                model: 6
                Rectangle {
                    required property int index
                    x: -index
                    y: 4 - index
                    width: parent.width + 2 * index
                    height: parent.height + 2 * index
                    radius: 12 + index
                    color: empty.theme.cardShadowRing
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: empty.theme.vostrandCard
                border.color: empty.theme.vostrandBorder
                border.width: 0.5
            }
            ColumnLayout {
                id: cardColumn
                anchors.fill: parent
                anchors.margins: 20
                spacing: 16
                Row {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        source: "icons/internaldrive-fill.svg"
                        color: empty.theme.vostrandCyan
                    }
                    Text {
                        objectName: "volumeName"
                        text: empty.volume.name
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        width: Math.min(implicitWidth, 340)
                        font.family: "Montserrat"
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: empty.primary
                    }
                }
                Row {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 40
                    Stat { objectName: "cardUsed"; value: empty.volume.usedText; label: "Used"
                           valueColor: empty.theme.vostrandCyan }
                    Stat { objectName: "cardAvailable"; value: empty.volume.availableText; label: "Available"
                           valueColor: empty.green }
                    Stat { objectName: "cardTotal"; value: empty.volume.totalText; label: "Total"
                           valueColor: empty.secondary }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 10
                    radius: 4
                    color: empty.theme.vostrandElevated
                    Rectangle {
                        objectName: "usageBar"
                        height: parent.height
                        radius: 4
                        width: Math.max(4, parent.width * empty.volume.percentUsed)
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: Qt.alpha(empty.bandColor, 0.8) }
                            GradientStop { position: 1; color: empty.bandColor }
                        }
                    }
                }
                Text {
                    objectName: "percentText"
                    Layout.alignment: Qt.AlignHCenter
                    text: empty.volume.percentText
                    textFormat: Text.PlainText
                    font.family: "JetBrains Mono"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: empty.secondary
                }
            }
        }

        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            source: "icons/square-grid-3x3.svg"
            color: empty.theme.vostrandCyan
        }
        Text {
            objectName: "emptyTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            text: "Select a volume or folder to scan"
            textFormat: Text.PlainText
            font.family: "Montserrat"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: empty.primary
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: "Vostrand will map your disk usage as an interactive sunburst"
            textFormat: Text.PlainText
            font.family: "Montserrat"
            font.pixelSize: 11
            color: empty.secondary
        }
        AppButton {
            id: scanButton
            objectName: "scanSystemDisk"
            theme: empty.theme
            highlighted: true
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            leftPadding: 20
            rightPadding: 20
            topPadding: 10
            bottomPadding: 10
            spacing: 6
            text: "Scan System Disk"
            symbol: Qt.resolvedUrl("icons/internaldrive.svg")
            symbolSize: 16
            font.pixelSize: 15
            font.weight: Font.Medium
            textColor: empty.theme.textOnFill
            onClicked: empty.scanRequested()
        }
    }
}
