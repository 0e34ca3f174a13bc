import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Shell.Settings

// Shown over the settings window after a report was sent: the code support asks for, and a way to copy it.
Popup {
    id: sheet

    required property DiagnosticReportFlow flow
    required property Theme theme

    objectName: "diagnosticSuccessSheet"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: 420
    padding: 22
    visible: flow.isSuccessPresented
    onClosed: flow.dismissSuccess()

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
            text: "Diagnostic report sent"
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            text: "Share this code with support so we can find your report:"
            wrapMode: Text.Wrap
            font.pixelSize: 13
            opacity: 0.7
        }
        TextEdit {
            objectName: "diagnosticCode"
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            Layout.fillWidth: true
            text: sheet.flow.diagnosticSuccessCode
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: sheet.palette.text
            selectionColor: sheet.theme.vostrandCyan
            font.family: "JetBrains Mono"
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "copyCodeButton"
                theme: sheet.theme
                font.pixelSize: 13
                text: sheet.flow.didCopyDiagnosticCode ? "Copied" : "Copy code"
                highlighted: true
                onClicked: sheet.flow.copyCode()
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
