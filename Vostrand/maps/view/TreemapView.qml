import QtQuick
import Vostrand.Maps

// The treemap of a whole scan: the painted chart, the hover card in its top-trailing corner and, while the first
// layout is computed, the loading overlay.
Item {
    id: view

    property alias scanRoot: chart.scanRoot
    property alias selectedNode: chart.selectedNode
    property alias hoveredNode: chart.hoveredNode
    property alias filterText: chart.filterText
    property alias colorMode: chart.colorMode
    property alias lastScanSkipped: chart.lastScanSkipped
    property alias hasFullDiskAccess: chart.hasFullDiskAccess
    property alias hideSystemRootFolders: chart.hideSystemRootFolders
    property alias dark: chart.dark
    property alias accentColor: chart.accentColor
    // False while the main window shows another view: the chart keeps its layout but takes no mouse input.
    property bool interactive: true
    readonly property alias chart: chart
    readonly property alias hoverPanel: hoverPanel

    TreemapItem {
        id: chart
        anchors.fill: parent

        HoverHandler {
            enabled: view.interactive
            onPointChanged: chart.hoveredNode = chart.nodeAt(point.position)
            onHoveredChanged: if (!hovered) chart.hoveredNode = chart.nodeAt(Qt.point(-1, -1))
        }
    }

    HoverInfoPanel {
        id: hoverPanel
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        node: chart.hoveredNode
        dark: chart.dark
    }

    TreemapLoadingOverlay {
        anchors.fill: parent
        label: qsTr("Building map…")
        shown: chart.isLayingOut && !chart.hasTiles
        accent: chart.accentColor
        textColor: chart.dark ? "#999999" : "#666666"
    }
}
