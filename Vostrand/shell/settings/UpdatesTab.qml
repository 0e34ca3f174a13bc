import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Shell.Settings
import Vostrand.Shell.Updates

// The update check with its status line, and the beta channel.
SettingsPage {
    id: page

    required property UpdatesTabModel updates
    property UpdateProvider updater: null

    SettingsSection {
        title: "Updates"
        theme: page.theme

        AppButton {
            objectName: "checkForUpdates"
            theme: page.theme
            font.pixelSize: 13
            text: "Check for Updates…"
            enabled: page.updater !== null && page.updater.canCheckForUpdates
            onClicked: page.updates.checkForUpdates()
        }
        SettingsNote {
            objectName: "updateStatus"
            visible: page.updater !== null && page.updater.statusMessage !== ""
            text: page.updater !== null ? page.updater.statusMessage : ""
            font.pixelSize: 12
            maximumLineCount: 6
            elide: Text.ElideRight
        }
    }

    SettingsSection {
        title: "Early access"
        theme: page.theme

        SettingsSwitchRow {
            objectName: "betaUpdates"
            text: "Install beta updates"
            checked: page.updates.betaUpdatesEnabled
            onToggled: value => page.updates.betaUpdatesEnabled = value
        }
        SettingsNote {
            font.pixelSize: 12
            text: "New features and changes land here first, and things may break occasionally. But if that's your jam, hop in. Turning this off keeps any beta you already have until a stable release catches up."
        }
    }
}
