import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.MainWindow

// The folder chooser: the folder shown is the one "Scan" takes, so no subfolder has to be picked. A click on a
// subfolder opens it, the arrow goes up, and the path field takes a typed path ("~" is the home folder). Hidden
// folders are listed with the others.
AppDialog {
    id: dialog

    // Null in a window that offers no chooser.
    property FolderChooser chooser: null
    readonly property FolderBrowser browser: chooser ? chooser.browser : null
    readonly property color primaryColor: theme.primaryText
    readonly property color secondaryColor: theme.secondaryText

    objectName: "folderChooser"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, (parent ? parent.width : 560) - 40)
    height: Math.min(460, (parent ? parent.height : 460) - 40)
    title: chooser ? chooser.title : ""
    closePolicy: Popup.CloseOnEscape
    // The style's palette is light only; the chooser follows the window's appearance.
    palette.window: theme.vostrandCard
    palette.windowText: primaryColor
    palette.base: theme.vostrandElevated
    palette.text: primaryColor
    palette.button: theme.vostrandElevated
    palette.buttonText: primaryColor
    palette.mid: theme.vostrandBorder
    palette.dark: theme.vostrandBorder
    palette.highlight: theme.vostrandCyan
    palette.highlightedText: theme.textOnFill

    onOpened: pathField.text = browser.folder
    onAccepted: chooser.accept(browser.folderUrl)
    onRejected: chooser.reject()
    // Closed any other way: still an answer.
    onClosed: Qt.callLater(() => { if (chooser.isOpen) chooser.reject() })

    // Made by the first request, after it was sent.
    Component.onCompleted: if (chooser && chooser.isOpen) open()
    Connections {
        target: dialog.chooser
        function onRequested() { dialog.open() }
    }
    Connections {
        target: dialog.browser
        function onFolderChanged() {
            pathField.text = dialog.browser.folder
            folders.currentIndex = -1
        }
    }

    // Return scans the folder shown, except in the path field, where it goes to the typed path.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: dialog.opened && !pathField.activeFocus
        onActivated: dialog.accept()
    }

    contentItem: ColumnLayout {
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            AppButton {
                id: upButton
                objectName: "upButton"
                theme: dialog.theme
                text: "↑"
                enabled: dialog.browser && dialog.browser.canGoUp
                onClicked: dialog.browser.goUp()
                AppToolTip {
                    theme: dialog.theme
                    visible: upButton.hovered
                    text: "Enclosing Folder"
                }
            }
            TextField {
                id: pathField
                objectName: "pathField"
                Layout.fillWidth: true
                selectByMouse: true
                font.family: "JetBrains Mono"; font.pixelSize: 12
                placeholderText: "Type a path, e.g. ~/Downloads"
                onAccepted: {
                    if (dialog.browser.goTo(text))
                        folders.forceActiveFocus()
                }
                onTextEdited: if (dialog.browser.error !== "") dialog.browser.open(dialog.browser.folder)
            }
        }
        Label {
            objectName: "pathError"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.browser ? dialog.browser.error : ""
            color: dialog.theme.destructive
            font.pixelSize: 11
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: dialog.theme.vostrandCard
            border.color: dialog.theme.vostrandBorder
            radius: 4
            ListView {
                id: folders
                objectName: "subfolders"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: dialog.browser ? dialog.browser.subfolders : []
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: ItemDelegate {
                    id: row
                    required property string modelData
                    required property int index
                    width: ListView.view.width
                    height: 28
                    highlighted: ListView.isCurrentItem
                    onClicked: dialog.browser.enter(modelData)
                    contentItem: Row {
                        spacing: 8
                        SymbolIcon {
                            width: 16; height: 14
                            anchors.verticalCenter: parent.verticalCenter
                            source: "icons/folder-fill.svg"
                            color: dialog.theme.vostrandCyan
                            opacity: row.modelData.startsWith(".") ? 0.55 : 1
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            width: row.width - 48
                            font.family: "Montserrat"; font.pixelSize: 12
                            color: row.modelData.startsWith(".") ? dialog.secondaryColor : dialog.primaryColor
                        }
                    }
                }
                Label {
                    anchors.centerIn: parent
                    visible: folders.count === 0
                    text: "No folders inside"
                    color: dialog.secondaryColor
                    font.pixelSize: 12
                }
            }
        }
    }

    buttons: [
        AppButton {
            objectName: "cancelButton"
            theme: dialog.theme
            text: "Cancel"
            onClicked: dialog.reject()
        },
        AppButton {
            objectName: "chooseButton"
            theme: dialog.theme
            highlighted: true
            text: dialog.chooser ? dialog.chooser.acceptLabel : ""
            onClicked: dialog.accept()
        }
    ]
}
