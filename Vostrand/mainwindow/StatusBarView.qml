import QtQuick
import QtQuick.Controls
import Platform.Quick
import Vostrand.Core
import Vostrand.MainWindow

// The bar along the bottom of the detail column: the shown tree's counts, size against its volume, scan time and
// skipped items; without a tree, what the scanner is doing.
Rectangle {
    id: bar

    required property StatusBarModel model
    required property Theme theme
    readonly property color primary: theme.primaryText
    readonly property color secondary: theme.secondaryText
    readonly property color quaternary: theme.quaternaryText
    readonly property color orange: theme.warning

    implicitHeight: 28
    color: theme.vostrandCard

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: bar.theme.vostrandBorder
    }

    component Caption: Text {
        textFormat: Text.PlainText
        font.family: "Montserrat"
        font.pixelSize: 11
        color: bar.secondary
    }
    component Mono: Text {
        textFormat: Text.PlainText
        font.family: "JetBrains Mono"
        font.pixelSize: 11
        color: bar.primary
    }
    component Icon: SymbolIcon {
        width: 9
        height: 9
        color: bar.secondary
    }
    component Divider: Caption {
        text: " | "
        color: bar.quaternary
    }

    Row {
        objectName: "statusSummary"
        visible: bar.model.hasRoot
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        Row {
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            Icon { source: "icons/doc.svg"; anchors.verticalCenter: parent.verticalCenter }
            Mono { objectName: "statusFiles"; text: bar.model.filesText }
            Caption { text: "files," }
            Icon { source: "icons/folder.svg"; anchors.verticalCenter: parent.verticalCenter }
            Mono { objectName: "statusFolders"; text: bar.model.foldersText }
            Caption { text: "folders" }
        }
        Divider {}
        Row {
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            Mono { objectName: "statusSize"; text: bar.model.sizeText }
            Caption { visible: bar.model.hasCapacity; text: "/" }
            Mono { objectName: "capacity"; visible: bar.model.hasCapacity; text: bar.model.capacityText; color: bar.secondary }
            Mono { objectName: "percentUsed"; visible: bar.model.hasCapacity; text: bar.model.percentUsedText
                   color: bar.theme.vostrandCyan }
        }
        Divider {}
        Row {
            spacing: 4
            visible: bar.model.elapsedText !== ""
            anchors.verticalCenter: parent.verticalCenter
            Icon { source: "icons/timer.svg"; anchors.verticalCenter: parent.verticalCenter }
            Mono { objectName: "elapsed"; text: bar.model.elapsedText; color: bar.secondary }
        }
        Divider { visible: bar.model.showSkipped }
        Row {
            objectName: "skipped"
            visible: bar.model.showSkipped
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            AppToolTip {
                theme: bar.theme
                visible: skippedHover.hovered
                text: bar.model.skippedTooltip
            }
            HoverHandler { id: skippedHover }
            TapHandler { onTapped: bar.model.skippedClicked() }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                source: bar.model.skippedNeedsAccess ? "icons/lock-shield.svg" : "icons/exclamationmark-triangle.svg"
                color: bar.orange
            }
            Mono { text: bar.model.skippedCountText; color: bar.orange }
            Caption { objectName: "skippedText"; text: bar.model.skippedText; color: bar.orange }
        }
    }

    Row {
        objectName: "statusIdle"
        visible: !bar.model.hasRoot
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        ActivitySpinner {
            objectName: "statusSpinner"
            visible: bar.model.statusIsScanning
            width: 12
            height: 12
            color: bar.secondary
            anchors.verticalCenter: parent.verticalCenter
        }
        Caption {
            objectName: "statusText"
            anchors.verticalCenter: parent.verticalCenter
            text: bar.model.statusText
            color: bar.model.statusIsError ? bar.theme.destructive : bar.secondary
            elide: Text.ElideRight
            width: Math.min(implicitWidth, bar.width - 60)
        }
    }
}
