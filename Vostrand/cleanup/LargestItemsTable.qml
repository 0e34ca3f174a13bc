pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Vostrand.Core
import Vostrand.Cleanup

// The list mode: the largest items of the node on view (or, with a filter, every matching item below it). Name and
// Size sort from their headers; a picked row becomes the main window's selection; double click or Return opens a
// folder or previews a file; Space toggles the preview; a secondary click shows the row's menu.
FocusScope {
    id: table

    required property LargestItemsModel model
    required property Theme theme

    readonly property color primaryColor: theme.primaryText
    readonly property color secondaryColor: theme.secondaryText
    // Ideal widths of the fixed columns; Name takes the rest, at least 160. A table too narrow for all of them leaves
    // out Modified, then Type, rather than running past its edge.
    readonly property real sizeWidth: 90
    readonly property real typeWidth: 70
    readonly property real kindWidth: 100
    readonly property real modifiedWidth: 140
    readonly property real minimumNameWidth: 160
    readonly property bool showsType: width >= 56 + minimumNameWidth + sizeWidth + typeWidth + kindWidth
    readonly property bool showsModified: showsType && width >= 56 + minimumNameWidth + sizeWidth + typeWidth
                                                                  + kindWidth + modifiedWidth
    readonly property real nameWidth: Math.max(minimumNameWidth, width - 24 - sizeWidth - (showsType ? typeWidth : 0)
                                               - kindWidth - (showsModified ? modifiedWidth : 0) - 32)

    focus: true
    clip: true

    // Shown, the table makes its rows after the frame that first shows it, and then at most `rowsPerFrame` of them
    // a frame (the list grows to its height in steps): making a screenful of rows, each a handful of laid-out texts,
    // took a whole frame or more, and more the taller the window.
    readonly property int rowsPerFrame: 10
    // The first frame's rows also pay for the showing itself (the rows' bindings and texts set up anew), so fewer
    // come first.
    readonly property int firstRows: 4
    readonly property real rowHeight: 38
    property bool rowsHeld: false
    // While the list grows, the rows it may show; 0 once it has its full height.
    property int rowsAllowed: 0
    // Whether a frame of this showing queued a release: one still queued from an earlier showing would let the rows
    // in at once.
    property bool releaseQueued: false
    onVisibleChanged: {
        releaseQueued = false
        rowsHeld = visible && Window.window !== null
        rowsAllowed = rowsHeld ? firstRows : 0
    }
    function releaseRows() {
        if (!releaseQueued)
            return
        releaseQueued = false
        if (rowsHeld)
            rowsHeld = false
        else if (rowsAllowed > 0)
            rowsAllowed = rowsAllowed * rowHeight >= list.fullHeight ? 0 : rowsAllowed + rowsPerFrame
    }
    readonly property bool showsRows: visible && !rowsHeld
    readonly property bool rowsGrowing: rowsHeld || rowsAllowed > 0
    Connections {
        target: table.Window.window
        enabled: table.rowsGrowing
        // Emitted on this thread once the frame's items are polished, whichever loop renders it; the rows come in
        // a later event. A frame laid out while the model still derives its rows made none of them and does not
        // count: the list would otherwise grow over rows it has not made, and make several frames' rows at once
        // when they arrive.
        function onAfterAnimating() {
            if (!table.rowsHeld && table.model.isDeriving)
                return
            table.releaseQueued = true
            Qt.callLater(table.releaseRows)
        }
    }

    Keys.onReturnPressed: table.model.activate(table.model.highlightedRow)
    Keys.onEnterPressed: table.model.activate(table.model.highlightedRow)
    Keys.onSpacePressed: table.model.togglePreview()
    Keys.onUpPressed: table.model.selectRow(Math.max(0, table.model.highlightedRow - 1))
    Keys.onDownPressed: table.model.selectRow(Math.min(list.count - 1, table.model.highlightedRow + 1))

    component HeaderCell: Item {
        id: cell
        property string title
        property int column: -1
        property bool alignRight: false
        height: parent.height
        Text {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: cell.alignRight ? Text.AlignRight : Text.AlignLeft
            text: cell.title + (cell.column >= 0 && table.model.sortColumn === cell.column
                                ? (table.model.sortReverse ? "  ▾" : "  ▴") : "")
            font.family: "Montserrat"; font.pixelSize: 11; font.weight: Font.DemiBold
            color: table.secondaryColor
        }
        MouseArea {
            anchors.fill: parent
            enabled: cell.column >= 0
            onClicked: table.model.sortBy(cell.column)
        }
    }

    Rectangle {
        id: header
        width: parent.width
        height: 26
        color: table.theme.vostrandCard
        Row {
            x: 12
            height: parent.height
            HeaderCell { objectName: "nameHeader"; title: "Name"; column: 0; width: table.nameWidth + 26 }
            HeaderCell { objectName: "sizeHeader"; title: "Size"; column: 1; alignRight: true; width: table.sizeWidth }
            HeaderCell { title: "Type"; width: table.typeWidth; visible: table.showsType }
            HeaderCell { title: "Kind"; width: table.kindWidth }
            HeaderCell { title: "Modified"; width: table.modifiedWidth; visible: table.showsModified }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: table.theme.vostrandBorder }
    }

    ListView {
        id: list
        objectName: "rows"
        anchors.top: header.bottom
        readonly property real fullHeight: table.height - header.height
        height: table.rowsAllowed > 0 ? Math.min(fullHeight, table.rowsAllowed * table.rowHeight) : fullHeight
        width: parent.width
        clip: true
        // Rows are made only while the table shows: hidden behind another view it would remake and lay out its
        // visible rows on every change of the shown folder. Back in view it returns to where it was when the rows
        // have not changed meanwhile.
        model: table.showsRows ? table.model : null
        // Once grown: the view scrolls to its current row, and would to the edge of a list still growing.
        currentIndex: table.showsRows && table.rowsAllowed === 0 ? table.model.highlightedRow : -1
        // Where the rows were scrolled to while shown, and for which rows.
        property int rowsVersion: 0
        property int keptVersion: -1
        property real keptY: 0
        property bool restoring: false
        onContentYChanged: if (table.visible && !restoring && count > 0) keptY = contentY
        function restore() {
            if (!restoring || count === 0)
                return
            contentY = keptY
            restoring = false
        }
        // Later: the view places its new rows (and its top) after the count changes.
        onCountChanged: if (restoring) Qt.callLater(restore)
        Connections {
            target: table.model
            function onRowsApplied() { list.rowsVersion++ }
        }
        Connections {
            target: table
            function onVisibleChanged() {
                if (!table.visible)
                    list.keptVersion = list.rowsVersion
                else if (list.keptVersion === list.rowsVersion && list.keptY > 0) {
                    list.restoring = true
                    // The rows may be back already or come with the next change of the count.
                    Qt.callLater(list.restore)
                }
            }
        }
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            id: row
            required property int index
            required property string name
            required property string folder
            required property string sizeText
            required property string typeLabel
            required property string kindLabel
            required property color kindColor
            required property string icon
            required property color iconColor
            required property string modified

            width: list.width
            height: table.rowHeight
            color: ListView.isCurrentItem ? Qt.alpha(table.theme.vostrandCyan, 0.18)
                                          : (index % 2 ? table.theme.alternateRow : "transparent")

            // Placed by hand rather than by rows and columns: positioners lay their children out again as each text
            // learns its size, and a switch to the list makes all its visible rows in one frame.
            readonly property real sizeX: 12 + table.nameWidth + 26
            readonly property real kindX: sizeX + table.sizeWidth + (table.showsType ? table.typeWidth : 0)

            SymbolIcon {
                x: 18
                width: 20; height: 14
                anchors.verticalCenter: parent.verticalCenter
                source: "icons/" + row.icon + ".svg"
                color: row.iconColor
            }
            Text {
                id: nameText
                x: 44
                y: Math.round((row.height - height - 1 - folderText.height) / 2)
                width: table.nameWidth - 10
                text: row.name
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font.family: "Montserrat"; font.pixelSize: 13; font.weight: Font.Medium
                color: table.primaryColor
            }
            Text {
                id: folderText
                x: 44
                y: nameText.y + nameText.height + 1
                width: table.nameWidth - 10
                text: row.folder
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                font.family: "Montserrat"; font.pixelSize: 11
                color: table.secondaryColor
            }
            Text {
                x: row.sizeX
                width: table.sizeWidth
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                rightPadding: 6
                text: row.sizeText
                font.family: "JetBrains Mono"; font.pixelSize: 11
                color: table.primaryColor
            }
            Text {
                visible: table.showsType
                x: row.sizeX + table.sizeWidth
                width: table.typeWidth
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 6
                text: row.typeLabel
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: "JetBrains Mono"; font.pixelSize: 11
                color: table.secondaryColor
            }
            Rectangle {
                x: row.kindX + 6
                width: 8; height: 8; radius: 4
                anchors.verticalCenter: parent.verticalCenter
                color: row.kindColor
            }
            Text {
                x: row.kindX + 18
                anchors.verticalCenter: parent.verticalCenter
                text: row.kindLabel
                font.family: "Montserrat"; font.pixelSize: 11
                color: table.secondaryColor
            }
            Text {
                visible: table.showsModified
                x: row.kindX + table.kindWidth
                width: table.modifiedWidth
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 6
                text: row.modified
                elide: Text.ElideRight
                font.family: "Montserrat"; font.pixelSize: 11
                color: table.secondaryColor
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onPressed: (mouse) => {
                    table.forceActiveFocus()
                    if (mouse.button === Qt.RightButton) {
                        const p = mapToItem(table, mouse.x, mouse.y)
                        table.model.openMenu(row.index, p.x, p.y)
                    }
                }
                // Picking on click, not press: the second press of a double click must not pick the row that a
                // folder opened by the first click put under the pointer (a double click sends no click).
                onClicked: (mouse) => {
                    if (mouse.button === Qt.LeftButton)
                        table.model.selectRow(row.index)
                }
                onDoubleClicked: (mouse) => {
                    if (mouse.button === Qt.LeftButton)
                        table.model.activateDoubleClicked(row.index)
                }
            }
        }
    }

    ChartContextMenu {
        theme: table.theme
        model: table.model.menuModel
    }
}
