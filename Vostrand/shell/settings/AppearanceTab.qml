import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Settings

// The theme picker: one segment per appearance, bound to the settings object.
SettingsPage {
    id: page

    required property AppSettings settings

    SettingsSection {
        title: "Appearance"
        theme: page.theme

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Label { text: "Theme"; Layout.fillWidth: true }
            Row {
                objectName: "themePicker"
                spacing: 4
                Repeater {
                    model: ["System", "Light", "Dark"]
                    delegate: AppButton {
                        required property int index
                        required property string modelData
                        objectName: "theme" + modelData
                        theme: page.theme
                        font.pixelSize: 13
                        text: modelData
                        checkable: true
                        checked: page.settings.appearance === index
                        highlighted: checked
                        onClicked: page.settings.appearance = index
                    }
                }
            }
        }
    }
}
