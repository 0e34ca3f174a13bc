import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Shell.Settings

// Shown over the settings window when a report could not be sent, with the reason and a way to try again.
Popup {
    id: sheet

    required property DiagnosticReportFlow flow
    required property Theme theme

    objectName: "diagnosticErrorSheet"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: 420
    padding: 22
    visible: flow.isErrorPresented
    onClosed: flow.dismissError()

    // The sheet's own colours, so its text reads on its background in either appearance.
    palette.windowText: theme.text
    palette.text: theme.text
    palette.buttonText: theme.text
    palette.button: theme.vostrandCard
    palette.mid: theme.vostrandBorder
    palette.dark: theme.vostrandCyan
    palette.highlight: theme.vostrandCyan
    palette.brightText: theme.defaultButtonText

    background: Rectangle { color: sheet.theme.vostrandElevated; radius: 10; border.color: sheet.theme.vostrandBorder }

    contentItem: ColumnLayout {
        spacing: 16

        Label {
            text: "Couldn't send diagnostic report"
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "diagnosticErrorMessage"
            Layout.fillWidth: true
            text: sheet.flow.diagnosticErrorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            opacity: 0.7
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "tryAgainButton"
                theme: sheet.theme
                font.pixelSize: 13
                text: "Try again"
                highlighted: true
                onClicked: sheet.flow.tryAgain()
            }
            AppButton {
                objectName: "doneButton"
                theme: sheet.theme
                font.pixelSize: 13
                text: "Done"
                onClicked: sheet.close()
            }
        }
    }
}
