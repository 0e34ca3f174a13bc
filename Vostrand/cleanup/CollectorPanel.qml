import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Cleanup

// The collector strip below the views: chips of the collected items in a drop zone, their total, the lifetime
// statistic and the trash button with its confirmation; above it the freed banner and the failure notice.
Rectangle {
    id: panel

    required property CollectorModel model
    required property Theme theme

    readonly property color systemRed: theme.destructive
    readonly property color systemGreen: theme.success
    readonly property color systemOrange: theme.warning
    readonly property color secondaryColor: theme.secondaryText
    readonly property color quaternaryColor: theme.quaternaryText
    readonly property color primaryColor: theme.primaryText

    implicitHeight: column.implicitHeight
    color: theme.vostrandCard

    function withAlpha(c, a) { return Qt.alpha(c, a) }

    // The mark on an edge of the chip strip that cuts chips off.
    component EdgeFade: Item {
        id: fade
        // Which edge: the leading one fades in from the left, the trailing one from the right.
        property bool leading: false
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        width: 36
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: fade.leading ? 1 : 0
            anchors.rightMargin: fade.leading ? 0 : 1
            radius: 7
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop {
                    position: 0
                    color: fade.leading ? panel.theme.vostrandElevated
                                        : Qt.alpha(panel.theme.vostrandElevated, 0)
                }
                GradientStop { position: 0.6; color: panel.theme.vostrandElevated }
                GradientStop {
                    position: 1
                    color: fade.leading ? Qt.alpha(panel.theme.vostrandElevated, 0)
                                        : panel.theme.vostrandElevated
                }
            }
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: fade.leading ? parent.left : undefined
            anchors.right: fade.leading ? undefined : parent.right
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            width: 9; height: 9
            rotation: fade.leading ? 180 : 0
            source: "icons/chevron-right.svg"
            color: panel.secondaryColor
        }
        TapHandler {
            onTapped: chips.scrollBy(fade.leading ? -chips.width * 0.8 : chips.width * 0.8)
        }
    }

    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: panel.theme.vostrandBorder
        z: 1
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        Rectangle {
            objectName: "freedBanner"
            Layout.fillWidth: true
            visible: panel.model.showFreedBanner
            implicitHeight: bannerRow.implicitHeight + 8
            color: panel.withAlpha(panel.systemGreen, 0.1)
            Row {
                id: bannerRow
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 24)
                spacing: 6
                SymbolIcon {
                    width: 12; height: 12
                    anchors.verticalCenter: parent.verticalCenter
                    source: "icons/checkmark-circle-fill.svg"
                    color: panel.systemGreen
                }
                Text {
                    objectName: "bannerText"
                    width: Math.min(implicitWidth, bannerRow.parent.width - 42)
                    text: panel.model.bannerText
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: "Montserrat"; font.pixelSize: 12; font.weight: Font.DemiBold
                    color: panel.systemGreen
                }
            }
        }

        Rectangle {
            objectName: "failureNotice"
            Layout.fillWidth: true
            visible: panel.model.failureNotice !== ""
            implicitHeight: noticeRow.implicitHeight + 8
            color: panel.withAlpha(panel.systemOrange, 0.1)
            RowLayout {
                id: noticeRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 4
                anchors.bottomMargin: 4
                spacing: 6
                SymbolIcon {
                    Layout.preferredWidth: 12; Layout.preferredHeight: 12
                    source: "icons/exclamationmark-triangle-fill.svg"
                    color: panel.systemOrange
                }
                Text {
                    objectName: "noticeText"
                    Layout.fillWidth: true
                    text: panel.model.failureNotice
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: "Montserrat"; font.pixelSize: 12; font.weight: Font.DemiBold
                    color: panel.systemOrange
                }
                AppButton {
                    objectName: "dismissButton"
                    theme: panel.theme
                    flat: true
                    text: "Dismiss"
                    font.pixelSize: 11
                    topPadding: 2
                    bottomPadding: 2
                    onClicked: panel.model.dismissNotice()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            spacing: 12

            Row {
                Layout.preferredWidth: 90
                spacing: 4
                SymbolIcon {
                    width: 12; height: 12
                    anchors.verticalCenter: parent.verticalCenter
                    source: "icons/tray-arrow-down.svg"
                    color: panel.secondaryColor
                }
                Text {
                    text: "Collector"
                    font.family: "Montserrat"; font.pixelSize: 12; font.weight: Font.DemiBold
                    color: panel.secondaryColor
                }
            }

            Item {
                objectName: "dropZone"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                property bool isTargeted: dropArea.containsDrag

                Canvas {
                    id: outline
                    anchors.fill: parent
                    property color fill: parent.isTargeted ? panel.withAlpha(panel.systemRed, 0.1)
                                                           : panel.theme.vostrandElevated
                    property color stroke: parent.isTargeted ? panel.withAlpha(panel.systemRed, 0.5)
                                                             : panel.theme.vostrandBorder
                    onFillChanged: requestPaint()
                    onStrokeChanged: requestPaint()
                    onWidthChanged: requestPaint()
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        const r = 8
                        ctx.beginPath()
                        ctx.roundedRect(0.5, 0.5, width - 1, height - 1, r, r)
                        ctx.fillStyle = fill
                        ctx.fill()
                        ctx.setLineDash([4, 3])
                        ctx.lineWidth = 1
                        ctx.miterLimit = 10
                        ctx.strokeStyle = stroke
                        ctx.stroke()
                    }
                }

                Text {
                    objectName: "hint"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 4 + 6
                    width: parent.width - 20
                    visible: panel.model.isEmpty
                    text: "Select an item and press \"Add to Collector\", drag files here, or right-click any item."
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: "Montserrat"; font.pixelSize: 11
                    color: panel.quaternaryColor
                }

                // Scrolls sideways by drag and by the wheel; a fade with an arrow marks each edge that cuts chips off,
                // and a click on the arrow scrolls a strip's width that way.
                ListView {
                    id: chips
                    objectName: "chips"
                    anchors.fill: parent
                    anchors.leftMargin: 4
                    anchors.rightMargin: 4
                    orientation: ListView.Horizontal
                    spacing: 6
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    visible: !panel.model.isEmpty
                    model: panel.model
                    readonly property real maxContentX: Math.max(originX, originX + contentWidth - width)
                    function scrollBy(delta) {
                        contentX = Math.max(originX, Math.min(maxContentX, contentX + delta))
                    }
                    WheelHandler {
                        objectName: "chipsWheel"
                        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                        onWheel: (event) => {
                            const delta = Math.abs(event.angleDelta.x) > Math.abs(event.angleDelta.y)
                                ? event.angleDelta.x : event.angleDelta.y
                            chips.scrollBy(-delta / 2)
                        }
                    }
                    delegate: Rectangle {
                        id: chip
                        required property string name
                        required property string sizeText
                        required property string symbol
                        required property url url
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        implicitWidth: chipRow.implicitWidth + 16
                        implicitHeight: chipRow.implicitHeight + 8
                        radius: height / 2
                        color: panel.withAlpha(panel.systemRed, 0.1)
                        border.width: 0.5
                        border.color: panel.withAlpha(panel.systemRed, 0.3)
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            SymbolIcon {
                                objectName: "chipSymbol"
                                width: 10; height: 10
                                anchors.verticalCenter: parent.verticalCenter
                                source: "icons/" + chip.symbol + ".svg"
                                color: panel.primaryColor
                            }
                            Text {
                                text: chip.name
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                elide: Text.ElideMiddle
                                width: Math.min(implicitWidth, 220)
                                font.family: "Montserrat"; font.pixelSize: 11; font.weight: Font.Medium
                                color: panel.primaryColor
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: chip.sizeText
                                font.family: "JetBrains Mono"; font.pixelSize: 11
                                color: panel.secondaryColor
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            AbstractButton {
                                id: removeChip
                                width: 12; height: 12
                                anchors.verticalCenter: parent.verticalCenter
                                hoverEnabled: true
                                AppToolTip {
                                    theme: panel.theme
                                    visible: removeChip.hovered
                                    text: "Remove from Collector"
                                }
                                contentItem: SymbolIcon {
                                    source: "icons/xmark.svg"
                                    color: panel.secondaryColor
                                }
                                padding: 2.5
                                onClicked: panel.model.removeItem(chip.url)
                            }
                        }
                    }
                }

                EdgeFade {
                    objectName: "leadingFade"
                    leading: true
                    anchors.left: parent.left
                    visible: chips.visible && chips.contentX > chips.originX + 0.5
                }
                EdgeFade {
                    objectName: "trailingFade"
                    anchors.right: parent.right
                    visible: chips.visible && chips.contentX < chips.maxContentX - 0.5
                }

                DropArea {
                    id: dropArea
                    anchors.fill: parent
                    onEntered: (drag) => { if (!drag.hasUrls) drag.accepted = false }
                    onDropped: (drop) => {
                        if (drop.hasUrls)
                            panel.model.handleDrop(drop.urls)
                        drop.accept(Qt.CopyAction)
                    }
                }
            }

            Text {
                objectName: "total"
                visible: !panel.model.isEmpty
                Layout.preferredWidth: 70
                horizontalAlignment: Text.AlignRight
                text: panel.model.totalText
                font.family: "JetBrains Mono"; font.pixelSize: 11
                color: panel.secondaryColor
            }

            Column {
                objectName: "lifetime"
                visible: panel.model.showLifetime
                spacing: 1
                Text {
                    anchors.right: parent.right
                    text: "Total Space Saved"
                    font.pixelSize: 9; font.weight: Font.DemiBold
                    color: panel.secondaryColor
                }
                Text {
                    anchors.right: parent.right
                    text: panel.model.lifetimeText
                    font.family: "JetBrains Mono"; font.pixelSize: 13; font.weight: Font.DemiBold
                    color: panel.theme.vostrandCyan
                }
                HoverHandler { id: lifetimeHover }
                AppToolTip {
                    theme: panel.theme
                    visible: lifetimeHover.hovered
                    text: "All the space you've gotten back with Vostrand"
                }
            }

            AppButton {
                id: trashButton
                objectName: "trashButton"
                theme: panel.theme
                destructive: true
                enabled: panel.model.canRemove
                text: panel.model.isRemoving ? "Freeing up space…" : "Move to Trash…"
                symbol: panel.model.isRemoving ? Qt.resolvedUrl("icons/hourglass.svg") : Qt.resolvedUrl("icons/trash.svg")
                onClicked: confirmation.open()
            }
        }
    }

    AppDialog {
        id: confirmation
        objectName: "confirmation"
        theme: panel.theme
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(480, (parent ? parent.width : 480) - 40)
        title: panel.model.dialogTitle

        ColumnLayout {
            width: parent.width
            spacing: 8
            Text {
                objectName: "dialogMessage"
                Layout.fillWidth: true
                text: panel.model.dialogMessage
                wrapMode: Text.Wrap
                font.family: "Montserrat"; font.pixelSize: 12
                color: panel.primaryColor
            }
            Text {
                objectName: "dialogItems"
                Layout.fillWidth: true
                text: panel.model.dialogItems
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 3
                elide: Text.ElideRight
                font.family: "Montserrat"; font.pixelSize: 11
                color: panel.secondaryColor
            }
            // Return is the default action, wherever the focus sits in the dialog.
            Shortcut {
                sequences: ["Return", "Enter"]
                enabled: confirmation.opened
                onActivated: confirmation.accept()
            }
        }

        // In the order of the choice: the default first, marked as such.
        buttons: [
            AppButton {
                objectName: "moveButton"
                theme: panel.theme
                highlighted: true
                text: "Move to Trash"
                onClicked: confirmation.accept()
            },
            AppButton {
                objectName: "deleteButton"
                theme: panel.theme
                destructive: true
                text: "Delete Permanently"
                onClicked: { confirmation.close(); panel.model.performRemoval(true) }
            },
            AppButton {
                objectName: "cancelButton"
                theme: panel.theme
                text: "Cancel"
                onClicked: confirmation.reject()
            }
        ]
        onAccepted: panel.model.performRemoval(false)
    }
}
