import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Platform.Quick
import Vostrand.Core
import Vostrand.Maps

// The thin bar above the maps and lists: back and up, then the path from the scan root to the selection (or the
// scanning note, or "No scan loaded"). It binds no shortcut itself; the tooltips only name the main window's.
Rectangle {
    id: bar

    required property BreadcrumbModel model
    required property Theme theme

    readonly property color primaryColor: theme.primaryText
    readonly property color secondaryColor: theme.secondaryText

    implicitHeight: 36
    clip: true
    height: 36
    color: Qt.alpha(theme.vostrandElevated, 0.5)

    component NavButton: AbstractButton {
        id: button
        property url symbol
        property string tip
        implicitWidth: 22
        implicitHeight: 22
        hoverEnabled: true
        contentItem: SymbolIcon {
            source: button.symbol
            // The symbol at the size of an 11-point medium glyph.
            implicitWidth: 11
            implicitHeight: 11
            color: button.enabled ? bar.primaryColor : bar.secondaryColor
            opacity: button.enabled ? 1 : 0.45
        }
        background: Item {}
        padding: 5.5
        AppToolTip {
            theme: bar.theme
            visible: button.hovered
            text: button.tip
        }
    }

    component Separator: Text {
        text: " › "
        font.family: "Montserrat"
        font.pixelSize: 11
        color: bar.secondaryColor
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 0

        Row {
            spacing: 2
            Layout.rightMargin: 6
            Layout.alignment: Qt.AlignVCenter

            NavButton {
                objectName: "backButton"
                symbol: "icons/chevron-backward.svg"
                enabled: bar.model.canGoBack
                tip: bar.model.backTooltip
                onClicked: bar.model.goBack()
            }
            NavButton {
                objectName: "upButton"
                symbol: "icons/chevron-up.svg"
                enabled: bar.model.canGoUp
                tip: bar.model.upTooltip
                onClicked: bar.model.goUp()
            }
        }

        // Segments get the widths BreadcrumbFit gives them: earlier ones are elided before the selection is.
        Item {
            id: pathArea
            objectName: "path"
            visible: bar.model.hasPath
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            implicitHeight: pathRow.implicitHeight
            clip: true

            // What an elided segment keeps: a few letters each side of the ellipsis.
            readonly property real leastWidth: 48
            readonly property var widths: {
                const natural = []
                for (let i = 0; i < segments.count; ++i) {
                    const segment = segments.itemAt(i)
                    natural.push(segment ? segment.naturalWidth : 0)
                }
                return bar.model.segmentWidths(natural, separatorProbe.implicitWidth, pathArea.width,
                                               pathArea.leastWidth)
            }

            Separator {
                id: separatorProbe
                visible: false
            }

            Row {
                id: pathRow
                anchors.verticalCenter: parent.verticalCenter

                Repeater {
                    id: segments
                    model: bar.model.segments
                    delegate: Row {
                        id: segment
                        required property var modelData
                        required property int index
                        readonly property real naturalWidth: label.implicitWidth
                        // A segment that gave way altogether goes with the separator before it.
                        visible: segment.index >= pathArea.widths.length || pathArea.widths[segment.index] > 0

                        Separator {
                            visible: segment.index > 0
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        // As wide as the text drawn, so an elided name sits against its separator.
                        Item {
                            implicitWidth: label.contentWidth
                            implicitHeight: label.implicitHeight
                            anchors.verticalCenter: parent.verticalCenter

                            Text {
                                id: label
                                objectName: "segment" + segment.index
                                width: segment.index < pathArea.widths.length ? pathArea.widths[segment.index]
                                                                               : implicitWidth
                                text: segment.modelData.name
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                // Like the sidebar: a name keeps its start and its end (an extension, a number).
                                elide: Text.ElideMiddle
                                font.family: "Montserrat"
                                font.pixelSize: 12
                                font.weight: segment.modelData.isLast ? Font.DemiBold : Font.Normal
                                color: segment.modelData.isLast ? bar.primaryColor : bar.theme.vostrandCyan
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: !segment.modelData.isLast
                                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                                onClicked: bar.model.navigate(segment.index)
                            }
                        }
                    }
                }
            }
        }

        Row {
            objectName: "scanning"
            visible: !bar.model.hasPath && bar.model.scanning
            spacing: 6
            Layout.alignment: Qt.AlignVCenter

            ActivitySpinner {
                anchors.verticalCenter: parent.verticalCenter
                color: bar.theme.vostrandCyan
            }
            Text {
                text: "Scanning…"
                font.family: "Montserrat"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: bar.theme.vostrandCyan
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Text {
            objectName: "noScan"
            visible: !bar.model.hasPath && !bar.model.scanning
            text: "No scan loaded"
            font.family: "Montserrat"
            font.pixelSize: 11
            color: bar.secondaryColor
            Layout.alignment: Qt.AlignVCenter
        }

        // Keeps the scanning note and "No scan loaded" at the left; the path fills the row itself.
        Item {
            visible: !bar.model.hasPath
            Layout.fillWidth: true
        }
    }
}
