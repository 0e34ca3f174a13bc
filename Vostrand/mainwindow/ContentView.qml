import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.MainWindow
import Vostrand.Maps

// The window's content: scan commands, the scan's progress line, the shown tree, the "scan in progress" alert, the
// Full Disk Access sheet and the folder chooser. Every decision is the controller's; this only binds and forwards.
Item {
    id: content

    required property MainWindowController controller
    required property Theme theme
    // The maps' context menu; without it a right click only selects.
    property ItemMenu itemMenu: null

    objectName: "contentView"
    Component.onCompleted: controller.windowShown()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: commands.implicitHeight + 16
            color: content.theme.vostrandCard
            RowLayout {
                id: commands
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                Button { objectName: "scanComputer"; text: "Scan This Computer"
                         onClicked: content.controller.requestWholeDriveScan() }
                Button { objectName: "chooseFolder"; text: "Choose Folder\u2026"
                         onClicked: content.controller.openFolderPanel() }
                Button { objectName: "rescan"; text: "Rescan"; enabled: content.controller.lastScanURL.toString() !== ""
                         onClicked: content.controller.rescan() }
                ToolSeparator {}
                Button { objectName: "back"; text: "\u2039 Back"; enabled: content.controller.canNavigateBack
                         onClicked: content.controller.navigateBack() }
                Button { objectName: "up"; text: "\u2191 Up"; enabled: content.controller.canNavigateUp
                         onClicked: content.controller.navigateUp() }
                Label {
                    text: content.controller.selectionPath
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    opacity: 0.7
                    Layout.fillWidth: true
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 6
            Label {
                objectName: "statusLine"
                text: content.controller.statusLine
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: content.controller.scanPhase === MainWindowController.Failed ? "#d9480f" : palette.windowText
                Layout.fillWidth: true
            }
            ProgressBar {
                indeterminate: true
                visible: content.controller.scanPhase === MainWindowController.Scanning
                Layout.fillWidth: true
            }
        }

        // The shown tree; selection and hover go back to the controller, which owns them.
        TreemapView {
            id: treemap
            objectName: "treemap"
            Layout.fillWidth: true
            Layout.fillHeight: true
            scanRoot: content.controller.rootNode
            selectedNode: content.controller.selectedNode
            hoveredNode: content.controller.hoveredNode
            filterText: content.controller.filterText
            lastScanSkipped: content.controller.lastScanSkipped
            hasFullDiskAccess: content.controller.fdaSheet.hasFullDiskAccess
            dark: content.theme.dark
            accentColor: content.theme.vostrandCyan
            itemMenu: content.itemMenu
            onSelectedNodeChanged: content.controller.selectedNode = selectedNode
            onHoveredNodeChanged: content.controller.hoveredNode = hoveredNode
        }
    }

    Dialog {
        id: alert
        objectName: "scanInProgressAlert"
        title: "A scan is in progress"
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 460
        closePolicy: Popup.CloseOnEscape
        onClosed: content.controller.setAlertPresented(false)
        contentItem: Label {
            text: content.controller.alertMessage
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
        }
        footer: DialogButtonBox {
            Button { objectName: "cancelAndStartNew"; text: "Cancel and start new"
                     onClicked: content.controller.cancelAndStartPending() }
            Button { objectName: "keepCurrentScan"; text: "Keep current scan"
                     onClicked: content.controller.keepCurrentScan() }
        }
        Connections {
            target: content.controller
            function onPendingScanRequestChanged() {
                if (content.controller.pendingScanRequest.toString() !== "")
                    alert.open()
                else
                    alert.close()
            }
        }
    }

    ProtectedFolderOverlay {
        controller: content.controller
        theme: content.theme
    }

    FolderDialog {
        id: folderDialog
        title: content.controller.folderChooser ? content.controller.folderChooser.title : ""
        acceptLabel: content.controller.folderChooser ? content.controller.folderChooser.acceptLabel : ""
        currentFolder: content.controller.folderChooser ? content.controller.folderChooser.startFolder : ""
        onAccepted: content.controller.folderChooser.accept(selectedFolder)
        onRejected: content.controller.folderChooser.reject()
    }
    Connections {
        target: content.controller.folderChooser
        function onRequested() { folderDialog.open() }
    }

    // Keyboard commands of the selection history.
    Shortcut {
        sequence: "Ctrl+["
        enabled: content.controller.canNavigateBack
        onActivated: content.controller.navigateBack()
    }
    Shortcut {
        sequence: "Ctrl+Up"
        enabled: content.controller.canNavigateUp
        onActivated: content.controller.navigateUp()
    }
}
