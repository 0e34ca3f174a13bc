import QtQuick
import Vostrand.Core
import Vostrand.Maps

// The sunburst of the folder being looked at: the painted chart with its mouse layer and context menu, the hover
// card in its top-trailing corner and, while the first layout is computed, the loading overlay.
Item {
    id: view

    property alias root: chart.root
    property alias selectedNode: chart.selectedNode
    property alias hoveredNode: chart.hoveredNode
    property alias filterText: chart.filterText
    property alias colorMode: chart.colorMode
    property alias lastScanSkipped: chart.lastScanSkipped
    property alias hasFullDiskAccess: chart.hasFullDiskAccess
    // The context menu's colours.
    required property Theme theme
    property alias dark: chart.dark
    property alias accentColor: chart.accentColor
    // The shared item menu the context menu is built from; without one there is no menu.
    property alias itemMenu: chart.itemMenu
    // False while the main window shows another view: the chart keeps its layout but takes no mouse input.
    property alias interactive: layer.active
    // A click, the menu or the centre disc picked this node, or the pointer is over this one (null: none). The owner
    // makes them the selection and the hovered node, and hands them back through the two properties.
    signal selectRequested(var node)
    signal hoverRequested(var node)
    readonly property alias chart: chart
    readonly property alias hoverPanel: hoverPanel

    SunburstItem {
        id: chart
        anchors.fill: parent
        interaction: layer
        onSelectRequested: (node) => view.selectRequested(node)
        onHoverRequested: (node) => view.hoverRequested(node)
    }

    ChartInteraction {
        id: layer
        anchors.fill: parent
    }

    ChartContextMenu {
        theme: view.theme
        model: layer.menuModel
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
        label: qsTr("Building chart…")
        shown: chart.isBuilding
        accent: chart.accentColor
        textColor: chart.captionColor
    }
}
