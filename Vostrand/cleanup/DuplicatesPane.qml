import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Cleanup

// The duplicates view: a header with the search controls, the outcome of the last removal, and the search's
// progress or its groups.
Rectangle {
    id: pane

    required property DuplicatesPaneModel model
    required property Theme theme

    readonly property color secondary: theme.secondaryText
    readonly property color primary: theme.primaryText
    readonly property bool showsResults: model.state === DuplicatesPaneModel.Results

    color: theme.vostrandBg

    Component.onCompleted: model.appeared()
    Component.onDestruction: model.disappeared()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 12
            color: pane.theme.vostrandCard

            RowLayout {
                id: header
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                spacing: 8

                Text {
                    text: "\u2750"
                    font.pixelSize: 14
                    color: pane.theme.vostrandCyan
                }
                Text {
                    text: "Duplicates"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: pane.primary
                }
                // Takes the room left and gives way first: the buttons stay inside a narrow window.
                Text {
                    id: summary
                    objectName: "summary"
                    visible: pane.showsResults
                    Layout.fillWidth: true
                    text: pane.model.summary
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: pane.secondary
                }
                Item { Layout.fillWidth: true; visible: !summary.visible }

                AppButton {
                    id: bulkButton
                    objectName: "bulkButton"
                    theme: pane.theme
                    highlighted: true
                    destructive: true
                    visible: pane.showsResults && pane.model.bulkCount > 0
                    enabled: !pane.model.isTrashing
                    text: pane.model.bulkLabel
                    symbol: Qt.resolvedUrl("icons/trash.svg")
                    onClicked: confirm.open()
                }
                AppButton {
                    objectName: "cancelButton"
                    theme: pane.theme
                    visible: pane.model.state === DuplicatesPaneModel.Scanning
                    text: "Cancel"
                    onClicked: pane.model.cancelScan()
                }
                AppButton {
                    id: scanButton
                    objectName: "scanButton"
                    theme: pane.theme
                    highlighted: true
                    visible: pane.model.state !== DuplicatesPaneModel.Scanning
                    enabled: !pane.model.isTrashing
                    text: "Scan"
                    symbol: Qt.resolvedUrl("icons/arrow-clockwise.svg")
                    onClicked: pane.model.scan()
                }
            }
        }

        // Result banner
        Rectangle {
            objectName: "banner"
            visible: pane.model.bannerVisible
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            implicitHeight: bannerRow.implicitHeight + 20
            radius: 6
            color: Qt.alpha(pane.model.bannerWarning ? pane.theme.warning : pane.theme.success, 0.1)

            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8
                SymbolIcon {
                    implicitWidth: 13
                    implicitHeight: 13
                    source: pane.model.bannerWarning ? "icons/exclamationmark-triangle-fill.svg"
                                                     : "icons/checkmark-circle-fill.svg"
                    color: pane.model.bannerWarning ? pane.theme.warning : pane.theme.success
                }
                Text {
                    objectName: "bannerText"
                    Layout.fillWidth: true
                    text: pane.model.bannerText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: pane.primary
                }
                AbstractButton {
                    objectName: "dismissButton"
                    implicitWidth: implicitContentWidth
                    implicitHeight: implicitContentHeight
                    onClicked: pane.model.dismissBanner()
                    contentItem: Text {
                        text: "Dismiss"
                        font.pixelSize: 12
                        color: pane.secondary
                    }
                }
            }
        }

        // Content
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "idleText"
                anchors.centerIn: parent
                visible: pane.model.state === DuplicatesPaneModel.Idle
                         || pane.model.state === DuplicatesPaneModel.Cancelled
                text: "Click Scan to search for duplicates in this folder."
                font.pixelSize: 13
                color: pane.secondary
            }

            ColumnLayout {
                objectName: "scanningView"
                anchors.centerIn: parent
                width: Math.min(parent.width - 24, 400)
                visible: pane.model.state === DuplicatesPaneModel.Scanning
                spacing: 16

                Text {
                    objectName: "counter"
                    Layout.alignment: Qt.AlignHCenter
                    text: pane.model.counterText
                    font.pixelSize: 40
                    font.bold: true
                    font.family: "JetBrains Mono"
                    color: pane.theme.vostrandCyan
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "comparing files"
                    font.capitalization: Font.AllUppercase
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: pane.secondary
                }
                Text {
                    objectName: "progressLine"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    visible: pane.model.progressLine !== ""
                    text: pane.model.progressLine
                    font.pixelSize: 12
                    color: pane.secondary
                }
                ProgressBar {
                    objectName: "progressBar"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    visible: pane.model.progressKnown
                    from: 0
                    to: 1
                    value: pane.model.progressValue
                    implicitHeight: 4
                    background: Item {}
                    contentItem: Item {
                        implicitHeight: 4
                        Rectangle {
                            width: parent.width
                            height: parent.height
                            radius: 2
                            color: pane.theme.vostrandBorder
                        }
                        Rectangle {
                            width: parent.width * pane.model.progressValue
                            height: parent.height
                            radius: 2
                            color: pane.theme.vostrandCyan
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "emptyView"
                anchors.centerIn: parent
                visible: pane.model.state === DuplicatesPaneModel.Empty
                spacing: 12
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 48
                    implicitHeight: 48
                    source: "icons/checkmark-circle-fill.svg"
                    color: Qt.alpha(pane.theme.success, 0.7)
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "No duplicates found"
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    color: pane.primary
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "No extra copies taking up space in this folder."
                    font.pixelSize: 12
                    color: pane.secondary
                }
            }

            ListView {
                id: list
                objectName: "groupList"
                anchors.fill: parent
                visible: pane.showsResults
                clip: true
                spacing: 8
                topMargin: 12
                bottomMargin: 24
                leftMargin: 12
                rightMargin: 12
                model: pane.model.groups
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: DuplicateGroupCard {
                    width: list.width - list.leftMargin - list.rightMargin
                    theme: pane.theme
                    groupsModel: pane.model.groups
                    disabled: pane.model.isTrashing
                }
            }
        }
    }

    AppDialog {
        id: confirm
        objectName: "confirmDialog"
        theme: pane.theme
        anchors.centerIn: parent
        title: pane.model.confirmTitle
        width: Math.min(pane.width - 48, 440)
        contentWidth: width - leftPadding - rightPadding
        contentHeight: confirmMessage.implicitHeight
        Text {
            id: confirmMessage
            objectName: "confirmMessage"
            width: confirm.contentWidth
            text: pane.model.confirmMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: "Montserrat"
            font.pixelSize: 12
            color: pane.primary
        }
        buttons: [
            AppButton {
                objectName: "confirmCancel"
                theme: pane.theme
                text: "Cancel"
                onClicked: confirm.reject()
            },
            AppButton {
                objectName: "confirmMove"
                theme: pane.theme
                highlighted: true
                destructive: true
                text: pane.model.confirmButton
                onClicked: {
                    confirm.close()
                    pane.model.trashAllExtras()
                }
            }
        ]
    }
}
