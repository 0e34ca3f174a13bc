import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Cleanup
import Vostrand.MainWindow
import Vostrand.Maps
import Vostrand.Settings

// The main window's root view: the folder-tree sidebar beside the detail column (toolbar, breadcrumb, the four views
// of the shown tree, collector, status bar), the scanning overlay, the "scan in progress" alert, the onboarding and
// Full Disk Access sheets and the folder chooser. Every decision is the scan session's, the selection's, the sheets
// controller's or a pane model's; this only binds and forwards.
Item {
    id: content

    required property MainWindowController controller
    required property MainWindowPanes panes
    required property AppSettings settings
    required property Theme theme
    // The maps' context menu; without it a right click only selects.
    property ItemMenu itemMenu: null
    // The login-first flow the onboarding sheet hosts (an item with a complete() signal); without one the sheet
    // stays closed.
    property Component onboardingFlow: null

    readonly property ScanSession session: controller.session
    readonly property SelectionModel selection: controller.selection
    readonly property WindowSheetsController sheets: controller.sheets
    readonly property bool hasRoot: !session.rootNode.isNull
    readonly property bool scanning: session.scanPhase === ScanSession.Scanning
    // treemap 0, sunburst 1, list 2, duplicates 3 (the settings' order)
    readonly property int viewMode: settings.viewMode

    // Set after the window's first frame: from then on the parts not shown yet are made ahead of need.
    property bool warm: false

    objectName: "contentView"
    Component.onCompleted: sheets.windowShown()

    Connections {
        target: content.Window.window
        enabled: !content.warm
        function onFrameSwapped() { content.warm = true }
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal
        handle: Rectangle {
            implicitWidth: 1
            color: content.theme.vostrandBorder
        }

        FolderTreeSidebar {
            objectName: "sidebar"
            SplitView.minimumWidth: 300
            SplitView.preferredWidth: 380
            // The detail column keeps room for its toolbar, however narrow the window.
            SplitView.maximumWidth: Math.max(300, content.width - 500)
            model: content.panes.folderTree
            session: content.session
            settings: content.settings
            theme: content.theme
        }

        ColumnLayout {
            objectName: "detail"
            SplitView.fillWidth: true
            spacing: 0

            ToolbarArea {
                objectName: "toolbar"
                Layout.fillWidth: true
                state: content.panes.toolbar
                settings: content.settings
                selection: content.selection
                theme: content.theme
            }

            BreadcrumbBar {
                objectName: "breadcrumb"
                Layout.fillWidth: true
                model: content.panes.breadcrumb
                theme: content.theme
            }

            // The content stack: the four views of the tree stay alive once made; only the one of the view mode
            // shows and takes input.
            Item {
                id: stack
                objectName: "contentStack"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true

                Item {
                    objectName: "treeViews"
                    anchors.fill: parent
                    visible: content.hasRoot

                    // Only the view of the view mode is made with the window; the others follow after its first
                    // frame.
                    LazyPane {
                        anchors.fill: parent
                        shown: content.viewMode === ViewMode.List
                        warm: content.warm
                        sourceComponent: LargestItemsTable {
                            objectName: "listView"
                            readonly property bool active: content.viewMode === ViewMode.List
                            opacity: active ? 1 : 0
                            visible: active
                            enabled: active
                            model: content.panes.largestItems
                            theme: content.theme
                        }
                    }
                    LazyPane {
                        anchors.fill: parent
                        shown: content.viewMode === ViewMode.Duplicates
                        warm: content.warm
                        sourceComponent: DuplicatesPane {
                            objectName: "duplicatesView"
                            readonly property bool active: content.viewMode === ViewMode.Duplicates
                            opacity: active ? 1 : 0
                            visible: active
                            enabled: active
                            model: content.panes.duplicates
                            theme: content.theme
                        }
                    }
                    LazyPane {
                        anchors.fill: parent
                        shown: content.viewMode === ViewMode.Treemap
                        warm: content.warm
                        sourceComponent: TreemapView {
                            objectName: "treemap"
                            readonly property bool active: content.viewMode === ViewMode.Treemap
                            opacity: active ? 1 : 0
                            visible: active
                            interactive: active
                            scanRoot: content.session.rootNode
                            selectedNode: content.selection.selectedNode
                            hoveredNode: content.selection.hoveredNode
                            filterText: content.selection.filterText
                            colorMode: content.settings.colorMode
                            hideSystemRootFolders: content.settings.hideSystemRootFolders
                            lastScanSkipped: content.session.lastScanSkipped
                            hasFullDiskAccess: content.sheets.fdaSheet.hasFullDiskAccess
                            theme: content.theme
                            dark: content.theme.dark
                            accentColor: content.theme.vostrandCyan
                            itemMenu: content.itemMenu
                            onSelectRequested: (node) => content.selection.select(node)
                            onHoverRequested: (node) => { if (active) content.selection.hover(node) }
                        }
                    }
                    LazyPane {
                        anchors.fill: parent
                        shown: content.viewMode === ViewMode.Sunburst
                        warm: content.warm
                        sourceComponent: SunburstView {
                            objectName: "sunburst"
                            readonly property bool active: content.viewMode === ViewMode.Sunburst
                            opacity: active ? 1 : 0
                            visible: active
                            interactive: active
                            root: content.selection.displayNode
                            selectedNode: content.selection.selectedNode
                            hoveredNode: content.selection.hoveredNode
                            filterText: content.selection.filterText
                            colorMode: content.settings.colorMode
                            lastScanSkipped: content.session.lastScanSkipped
                            hasFullDiskAccess: content.sheets.fdaSheet.hasFullDiskAccess
                            theme: content.theme
                            dark: content.theme.dark
                            accentColor: content.theme.vostrandCyan
                            itemMenu: content.itemMenu
                            onSelectRequested: (node) => content.selection.select(node)
                            onHoverRequested: (node) => { if (active) content.selection.hover(node) }
                        }
                    }
                }

                EmptyStateView {
                    objectName: "emptyState"
                    anchors.fill: parent
                    visible: !content.hasRoot && !content.scanning
                    volume: content.panes.volumeInfo
                    theme: content.theme
                    onScanRequested: content.session.requestWholeDriveScan()
                }

                ScanningOverlay {
                    objectName: "scanningOverlay"
                    anchors.fill: parent
                    visible: content.scanning
                    figures: content.panes.overlay
                    theme: content.theme
                }
            }

            CollectorPanel {
                objectName: "collector"
                Layout.fillWidth: true
                model: content.panes.collector
                theme: content.theme
            }

            StatusBarView {
                objectName: "statusBar"
                Layout.fillWidth: true
                model: content.panes.statusBar
                theme: content.theme
            }
        }
    }

    // The dialogs and sheets are made when they first open.
    LazyPane {
        shown: content.session.pendingScanRequest.toString() !== ""
        sourceComponent: Item {
            AppDialog {
                id: alert
                objectName: "scanInProgressAlert"
                theme: content.theme
                title: "A scan is in progress"
                anchors.centerIn: Overlay.overlay
                width: 460
                closePolicy: Popup.CloseOnEscape
                onClosed: content.session.setAlertPresented(false)
                Component.onCompleted: sync()
                function sync() {
                    if (content.session.pendingScanRequest.toString() !== "")
                        alert.open()
                    else
                        alert.close()
                }
                contentItem: Text {
                    text: content.session.alertMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: "Montserrat"
                    font.pixelSize: 13
                    color: content.theme.text
                }
                buttons: [
                    AppButton { objectName: "cancelAndStartNew"; theme: content.theme; destructive: true
                                text: "Cancel and start new"; onClicked: content.session.cancelAndStartPending() },
                    AppButton { objectName: "keepCurrentScan"; theme: content.theme; text: "Keep current scan"
                                onClicked: content.session.keepCurrentScan() }
                ]
                Connections {
                    target: content.session
                    function onPendingScanRequestChanged() { alert.sync() }
                }
            }
        }
    }

    LazyPane {
        shown: content.sheets.showOnboarding && content.onboardingFlow !== null
        sourceComponent: Item {
            OnboardingSheet {
                sheets: content.sheets
                theme: content.theme
                flow: content.onboardingFlow
            }
        }
    }

    LazyPane {
        shown: content.sheets.showProtectedOverlay
        sourceComponent: Item {
            ProtectedFolderOverlay {
                sheets: content.sheets
                theme: content.theme
            }
        }
    }

    // What the item menu (or a menu of the window) could not do, said once with an OK.
    property string menuNoticeTitle
    property string menuNoticeMessage
    signal menuNoticeArrived()
    function showMenuNotice(title, message) {
        content.menuNoticeTitle = title
        content.menuNoticeMessage = message
        content.menuNoticeArrived()
    }
    Connections {
        target: content.itemMenu
        function onNotice(message) { content.showMenuNotice("Show in File Manager", message) }
    }
    LazyPane {
        shown: content.menuNoticeMessage !== ""
        sourceComponent: Item {
            AppDialog {
                id: menuNotice
                objectName: "menuNotice"
                theme: content.theme
                parent: Overlay.overlay
                anchors.centerIn: parent
                width: Math.min(420, (parent ? parent.width : 420) - 40)
                title: content.menuNoticeTitle
                contentItem: Text {
                    objectName: "menuNoticeText"
                    text: content.menuNoticeMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: "Montserrat"
                    font.pixelSize: 13
                    color: content.theme.text
                }
                buttons: [
                    AppButton { objectName: "menuNoticeOk"; theme: content.theme; highlighted: true; text: "OK"
                                onClicked: menuNotice.accept() }
                ]
                Component.onCompleted: open()
                Shortcut {
                    sequences: ["Return", "Enter"]
                    enabled: menuNotice.opened
                    onActivated: menuNotice.accept()
                }
                Connections {
                    target: content
                    function onMenuNoticeArrived() { menuNotice.open() }
                }
            }
        }
    }

    LazyPane {
        shown: content.session.folderChooser !== null && content.session.folderChooser.isOpen
        sourceComponent: Item {
            FolderChooserDialog {
                chooser: content.session.folderChooser
                theme: content.theme
            }
        }
    }

    // Keyboard commands of the selection history.
    Shortcut {
        objectName: "backShortcut"
        // Alt+Left is Back on this desktop's browsers and file managers.
        sequences: ["Ctrl+[", "Alt+Left"]
        enabled: content.selection.canNavigateBack
        onActivated: content.selection.navigateBack()
    }
    Shortcut {
        sequence: "Ctrl+Up"
        enabled: content.selection.canNavigateUp
        onActivated: content.selection.navigateUp()
    }
}
