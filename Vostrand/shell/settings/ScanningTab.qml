import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Settings

// Hidden files and the maximum scan depth, bound to the settings object.
SettingsPage {
    id: page

    required property AppSettings settings

    SettingsSection {
        title: "Scanning"
        theme: page.theme

        SettingsSwitchRow {
            objectName: "showHiddenFiles"
            text: "Show hidden files"
            checked: page.settings.showHiddenFiles
            onToggled: value => page.settings.showHiddenFiles = value
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label { text: "Max scan depth"; Layout.fillWidth: true }
            Label {
                objectName: "maxScanDepthValue"
                text: page.settings.maxScanDepth === 0 ? "Unlimited" : String(page.settings.maxScanDepth)
                font.family: "JetBrains Mono"
                font.pixelSize: 13
                opacity: 0.62
            }
            // The stepper: one step down or up within 0...50.
            Row {
                spacing: 4
                AppButton {
                    objectName: "maxScanDepthDown"
                    theme: page.theme
                    font.pixelSize: 13
                    text: "−"
                    implicitWidth: 30
                    onClicked: page.settings.maxScanDepth = Math.max(0, page.settings.maxScanDepth - 1)
                }
                AppButton {
                    objectName: "maxScanDepthUp"
                    theme: page.theme
                    font.pixelSize: 13
                    text: "+"
                    implicitWidth: 30
                    onClicked: page.settings.maxScanDepth = Math.min(50, page.settings.maxScanDepth + 1)
                }
            }
        }
    }
}
