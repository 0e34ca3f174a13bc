import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Shell.Settings

// Version, developer, the web site, and the reset of local data.
SettingsPage {
    id: page

    required property AboutTabModel about

    SettingsSection {
        title: "About"
        theme: page.theme

        RowLayout {
            Layout.fillWidth: true
            Label { text: "Version"; Layout.fillWidth: true }
            Label {
                objectName: "versionValue"
                text: page.about.versionText
                textFormat: Text.PlainText
                font.family: "JetBrains Mono"
                font.pixelSize: 13
                opacity: 0.62
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label { text: "Developer"; Layout.fillWidth: true }
            Label {
                text: page.about.developerName
                textFormat: Text.PlainText
                opacity: 0.62
            }
        }
        SettingsLinkRow {
            objectName: "website"
            theme: page.theme
            accent: true
            text: page.about.siteTitle
            onClicked: page.about.openWebsite()
        }
    }

    SettingsSection {
        title: "Advanced"
        theme: page.theme

        AppButton {
            objectName: "resetButton"
            theme: page.theme
            destructive: true
            font.pixelSize: 13
            enabled: !page.about.isResetting
            text: "Reset & clear local data"
            onClicked: page.about.showResetConfirm = true
        }
        SettingsNote {
            font.pixelSize: 12
            text: "Signs you out and removes Vostrand's local data on this computer."
        }
    }
}
