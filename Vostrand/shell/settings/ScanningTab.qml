import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core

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
            SpinBox {
                objectName: "maxScanDepth"
                from: 0
                to: 50
                stepSize: 1
                editable: false
                value: page.settings.maxScanDepth
                onValueModified: page.settings.maxScanDepth = value
                // The value is shown beside it, as the stepper's label.
                contentItem: Item { implicitWidth: 8 }
            }
        }
    }
}
