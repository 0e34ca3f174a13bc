import QtQuick
import Vostrand.Core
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
    // The context menu's colours.
    required property Theme theme
    property alias dark: chart.dark
    property alias accentColor: chart.accentColor
    // False while the main window shows another view: the chart keeps its layout but takes no mouse input.
    property bool interactive: true
    // The context menu's actions; without it a right click still selects, but shows no menu.
    property ItemMenu itemMenu: null
    // A click, the menu or its "Zoom Into Folder" picked this node, or the pointer is over this one (null: none).
    // The owner makes them the selection and the hovered node, and hands them back through the two properties.
    signal selectRequested(var node)
    signal hoverRequested(var node)
    readonly property alias chart: chart
    readonly property alias hoverPanel: hoverPanel
    readonly property alias interaction: interaction

    TreemapItem {
        id: chart
        anchors.fill: parent
        onSelectRequested: (node) => view.selectRequested(node)
        onHoverRequested: (node) => view.hoverRequested(node)
    }

    TreemapInteraction {
        id: interaction
        objectName: "interaction"
        anchors.fill: chart
        treemap: chart
        itemMenu: view.itemMenu
        active: view.interactive

        ChartContextMenu {
            theme: view.theme
            model: interaction.menuModel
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
        shown: chart.isBuilding
        accent: chart.accentColor
        textColor: chart.captionColor
    }
}
