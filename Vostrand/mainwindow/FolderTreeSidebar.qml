pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Platform.Quick
import Vostrand.Core
import Vostrand.MainWindow
import Vostrand.Settings

// The left column: the shown tree as an outline whose rows carry a size bar, the scan commands and, for a "/" root,
// the switch that hides the critical system folders. Rows are made only as groups open; a click selects the row's
// node in the window.
Rectangle {
    id: sidebar

    required property FolderTreeModel model
    required property ScanSession session
    required property AppSettings settings
    required property Theme theme
    readonly property color primary: theme.primaryText
    readonly property color secondary: theme.secondaryText
    readonly property color tertiary: theme.tertiaryText
    readonly property bool scanning: session.scanPhase === ScanSession.Scanning
    // A new tree's rows are made a frame after the rest of the window shows it: making them is a third of that frame's
    // work, and the first picture of the tree should not wait for a column of rows.
    property bool rowsHeld: false

    Connections {
        target: sidebar.model
        function onRootNodeChanged() { sidebar.rowsHeld = sidebar.model.hasOutline && sidebar.Window.window !== null }
    }
    Connections {
        target: sidebar.Window.window
        enabled: sidebar.rowsHeld
        // Emitted on this thread once the frame's items are polished, whichever loop renders it.
        function onAfterAnimating() { sidebar.rowsHeld = false }
    }

    color: theme.vostrandBg

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            id: header
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 6

            RowLayout {
                spacing: 8
                SymbolIcon {
                    Layout.preferredWidth: 15
                    Layout.preferredHeight: 15
                    source: "icons/internaldrive.svg"
                    color: sidebar.theme.vostrandCyan
                }
                Text {
                    objectName: "sidebarTitle"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: sidebar.model.title
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: "Montserrat"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: sidebar.primary
                }
                // Borderless: the symbol alone, with the accent's soft fill only under the pointer.
                AppButton {
                    id: rescanButton
                    objectName: "sidebarRescan"
                    theme: sidebar.theme
                    flat: true
                    enabled: sidebar.model.hasRoot
                    padding: 6
                    symbol: Qt.resolvedUrl("icons/arrow-clockwise.svg")
                    onClicked: sidebar.session.rescan()
                    AppToolTip {
                        theme: sidebar.theme
                        visible: rescanButton.hovered
                        text: "Rescan"
                    }
                }
            }
            Text {
                objectName: "sidebarTotals"
                visible: sidebar.model.hasRoot
                text: sidebar.model.totalsText
                textFormat: Text.PlainText
                font.family: "JetBrains Mono"
                font.pixelSize: 11
                color: sidebar.secondary
            }
            RowLayout {
                spacing: 10
                AppButton {
                    id: scanMenuButton
                    objectName: "scanMenu"
                    theme: sidebar.theme
                    flat: true
                    text: "Scan"
                    symbol: Qt.resolvedUrl("icons/plus-magnifyingglass.svg")
                    textColor: sidebar.theme.vostrandCyan
                    spacing: 4
                    leftPadding: 6
                    rightPadding: 6
                    onClicked: scanMenu.popup(scanMenuButton, 0, scanMenuButton.height)
                    AppMenu {
                        id: scanMenu
                        objectName: "scanMenuPopup"
                        theme: sidebar.theme
                        AppMenuItem { objectName: "sidebarScanComputer"; text: "Scan This Computer"
                                      theme: sidebar.theme
                                      onTriggered: sidebar.session.requestWholeDriveScan() }
                        AppMenuItem { objectName: "sidebarChooseFolder"; text: "Choose Folder\u2026"
                                      theme: sidebar.theme
                                      onTriggered: sidebar.session.openFolderPanel() }
                    }
                }
                Item { Layout.fillWidth: true }
            }
            AppCheckBox {
                id: hideSwitch
                objectName: "hideSystemFolders"
                visible: sidebar.model.showsHideSwitch
                Layout.topMargin: 2
                theme: sidebar.theme
                text: "Hide critical system root folders"
                textColor: sidebar.secondary
                checked: sidebar.settings.hideSystemRootFolders
                onToggled: sidebar.settings.hideSystemRootFolders = checked
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: sidebar.theme.vostrandBorder
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            TreeView {
                id: tree
                objectName: "outline"
                anchors.fill: parent
                visible: sidebar.model.hasOutline
                clip: true
                model: sidebar.rowsHeld ? null : sidebar.model
                boundsBehavior: Flickable.StopAtBounds
                columnWidthProvider: function() { return tree.width }
                ScrollBar.vertical: ScrollBar {}

                // Rows are made whenever the view rebuilds its visible part (a new tree, every batch of a wide
                // folder, which comes as the view scrolls to its end), so a row is kept to a few plain items: no
                // layouts, and the lock with its tooltip only on the rows that show it.
                delegate: Item {
                    id: row
                    required property TreeView treeView
                    required property bool isTreeNode
                    required property bool expanded
                    required property int hasChildren
                    required property int depth
                    required property int row
                    required property string name
                    required property string sizeText
                    required property color barColor
                    required property real fraction
                    required property bool isSelected
                    required property bool isSystemCritical
                    required property string icon
                    required property bool isDirectory
                    required property var node
                    // The last row of its level so far: showing it asks for the next batch.
                    required property bool continues
                    readonly property real indent: 8 + row.depth * 14
                    // Where the icon, the name and the bar start: after the disclosure column and a gap of 4.
                    readonly property real contentX: row.indent + 16

                    implicitWidth: tree.width
                    implicitHeight: 30

                    function askForMore() {
                        if (row.continues)
                            sidebar.model.showMoreAfter(row.node)
                    }
                    onContinuesChanged: askForMore()
                    Component.onCompleted: askForMore()
                    TableView.onReused: askForMore()

                    Rectangle {
                        visible: row.isSelected
                        anchors.fill: parent
                        color: Qt.alpha(sidebar.theme.vostrandCyan, 0.12)
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: sidebar.model.select(row.node)
                    }

                    SymbolIcon {
                        visible: row.hasChildren
                        x: row.indent + 1.5
                        y: (row.height - height) / 2
                        width: 9
                        height: 9
                        rotation: row.expanded ? 90 : 0
                        source: "icons/chevron-right.svg"
                        color: sidebar.secondary
                    }
                    MouseArea {
                        objectName: "disclosure"
                        x: row.indent
                        width: 12
                        height: row.height
                        enabled: row.hasChildren
                        onClicked: row.treeView.toggleExpanded(row.row)
                    }

                    // The icon, name, lock and size on one line, the size bar 3 below it; both centred as one block.
                    Item {
                        id: line
                        x: row.contentX
                        y: (row.height - height - 7) / 2
                        width: row.width - row.contentX - 12
                        height: rowName.implicitHeight

                        SymbolIcon {
                            id: kind
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 11
                            source: row.isDirectory ? "icons/folder-fill.svg"
                                                    : "qrc:/qt/qml/Vostrand/Cleanup/icons/" + row.icon + ".svg"
                            color: row.isSelected ? sidebar.theme.vostrandCyan
                                                  : Qt.alpha(row.barColor, 0.9)
                        }
                        Text {
                            id: rowName
                            objectName: "rowName"
                            anchors.left: kind.right
                            anchors.leftMargin: 6
                            anchors.right: lock.active ? lock.left : sizeLabel.left
                            anchors.rightMargin: lock.active ? 6 : 18
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font.family: "Montserrat"
                            font.pixelSize: 12
                            font.weight: row.isSelected ? Font.DemiBold : Font.Normal
                            color: row.isSelected ? sidebar.theme.vostrandCyan : sidebar.primary
                        }
                        // The lock is made the first time the row shows a critical folder. Not by a Loader: Qt
                        // 6.4's makes its item in a context of its own, which a bound component refuses, and the
                        // lock never came. createObject makes it where the component was declared.
                        Item {
                            id: lock
                            readonly property bool active: row.isSystemCritical
                            property Item symbol: null
                            visible: lock.active
                            anchors.right: sizeLabel.left
                            anchors.rightMargin: 18
                            anchors.verticalCenter: parent.verticalCenter
                            width: 9
                            height: 9
                            function make() {
                                if (lock.active && !lock.symbol)
                                    lock.symbol = lockSymbol.createObject(lock)
                            }
                            onActiveChanged: make()
                            Component.onCompleted: make()
                        }
                        Text {
                            id: sizeLabel
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.sizeText
                            textFormat: Text.PlainText
                            font.family: "JetBrains Mono"
                            font.pixelSize: 10
                            color: sidebar.secondary
                        }
                    }
                    Rectangle {
                        x: row.contentX
                        y: line.y + line.height + 3
                        width: line.width
                        height: 4
                        radius: 2
                        color: sidebar.theme.sizeBarTrack
                        Rectangle {
                            height: parent.height
                            radius: 2
                            width: Math.max(2, parent.width * row.fraction)
                            color: row.barColor
                        }
                    }
                }

                Component {
                    id: lockSymbol
                    SymbolIcon {
                        objectName: "lock"
                        anchors.fill: parent
                        source: "qrc:/qt/qml/Vostrand/Maps/icons/lock.svg"
                        color: sidebar.tertiary
                        HoverHandler { id: lockHover }
                        AppToolTip {
                            theme: sidebar.theme
                            delay: 400
                            visible: lockHover.hovered
                            text: sidebar.model.criticalTooltip
                        }
                    }
                }
            }

            Column {
                objectName: "scanningPlaceholder"
                visible: !sidebar.model.hasOutline && sidebar.scanning
                anchors.centerIn: parent
                spacing: 10
                ActivitySpinner {
                    objectName: "scanningSpinner"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 18
                    height: 18
                    color: sidebar.theme.vostrandCyan
                    running: parent.visible
                }
                Text {
                    text: "Scanning\u2026"
                    textFormat: Text.PlainText
                    font.family: "Montserrat"
                    font.pixelSize: 12
                    color: sidebar.secondary
                }
            }
            Column {
                objectName: "noScanPlaceholder"
                visible: !sidebar.model.hasOutline && !sidebar.scanning
                anchors.centerIn: parent
                spacing: 6
                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 22
                    height: 22
                    source: "icons/sidebar-left.svg"
                    color: sidebar.tertiary
                }
                Text {
                    text: "No scan yet"
                    textFormat: Text.PlainText
                    font.family: "Montserrat"
                    font.pixelSize: 12
                    color: sidebar.secondary
                }
            }
        }
    }
}
