import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.Shell.Settings
import Vostrand.Settings

// The drive watch's page. Rows that belong to the watch are disabled while it is off; rows that depend on a state
// are hidden while it does not hold.
SettingsPage {
    id: page

    required property MonitorTabModel monitor
    required property AppSettings settings
    readonly property bool watching: page.settings.gaugelingEnabled

    SettingsSection {
        title: "Gaugeling"
        theme: page.theme

        SettingsSwitchRow {
            objectName: "watchSwitch"
            text: "Watch my drives in the background"
            checked: page.monitor.gaugelingEnabled
            onToggled: value => page.monitor.gaugelingEnabled = value
        }
        SettingsNote {
            objectName: "noTrayNote"
            visible: page.monitor.showsNoTrayNote
            text: "No system tray here: Gaugeling watches while a Vostrand window is open."
        }
        SettingsNote {
            text: "Vostrand keeps watching while you work, sends a notification when a drive is about to fill up, and reopens straight to the offender when you tap it."
        }

        RowLayout {
            objectName: "scheduleRow"
            Layout.fillWidth: true
            enabled: page.watching
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: "Auto-scan on a schedule"
                opacity: parent.enabled ? 1 : 0.45
            }
            ComboBox {
                objectName: "schedulePicker"
                // The style draws a disabled picker like an enabled one.
                opacity: enabled ? 1 : 0.45
                model: ["Every 4 hours", "Daily", "Weekly"]
                currentIndex: page.settings.gaugelingSchedule
                onActivated: index => page.settings.gaugelingSchedule = index
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    text: "Warn me when a drive is over"
                    opacity: page.watching ? 1 : 0.45
                }
                Label {
                    objectName: "thresholdValue"
                    text: page.monitor.thresholdText
                    textFormat: Text.PlainText
                    font.family: "JetBrains Mono"
                    font.pixelSize: 13
                    opacity: 0.62
                }
            }
            AppSlider {
                objectName: "thresholdSlider"
                theme: page.theme
                Layout.fillWidth: true
                enabled: page.watching
                from: page.monitor.thresholdMinimum
                to: page.monitor.thresholdMaximum
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: page.settings.gaugelingThreshold
                onMoved: page.monitor.setThresholdFromSlider(value)
            }
        }

        ColumnLayout {
            id: volumeGroup
            objectName: "volumeGroup"
            property bool expanded: false
            Layout.fillWidth: true
            visible: page.monitor.availableVolumes.length > 0
            spacing: 8

            ItemDelegate {
                objectName: "volumeGroupToggle"
                Layout.fillWidth: true
                padding: 0
                background: Item {}
                onClicked: volumeGroup.expanded = !volumeGroup.expanded
                contentItem: RowLayout {
                    spacing: 8
                    Label {
                        text: volumeGroup.expanded ? "▾" : "▸"
                        opacity: 0.6
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "Monitor these drives"
                    }
                }
            }
            Repeater {
                model: volumeGroup.expanded ? page.monitor.availableVolumes : []
                delegate: RowLayout {
                    id: volumeRow
                    required property var modelData
                    readonly property bool guarded: modelData.monitored && !modelData.canUntick
                    objectName: "volumeRow"
                    Layout.fillWidth: true
                    Layout.leftMargin: 18
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        opacity: page.watching ? 1 : 0.45
                        Label {
                            Layout.fillWidth: true
                            text: volumeRow.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                        }
                        Label {
                            text: volumeRow.modelData.sizeLine
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            opacity: 0.62
                        }
                    }
                    Item {
                        implicitWidth: volumeSwitch.implicitWidth
                        implicitHeight: volumeSwitch.implicitHeight
                        HoverHandler { id: guardHover }
                        AppToolTip {
                            theme: page.theme
                            visible: volumeRow.guarded && guardHover.hovered
                            text: "At least one drive stays watched."
                        }
                        SettingsSwitch {
                            id: volumeSwitch
                            objectName: "volumeSwitch"
                            enabled: page.watching && !volumeRow.guarded
                            checked: volumeRow.modelData.monitored
                            onToggled: page.monitor.setVolumeMonitored(volumeRow.modelData.path, checked)
                        }
                    }
                }
            }
        }

        SettingsSwitchRow {
            objectName: "pluggedOnly"
            text: "Only when plugged in"
            enabled: page.watching
            checked: page.settings.gaugelingPluggedOnly
            onToggled: value => page.settings.gaugelingPluggedOnly = value
        }
        SettingsSwitchRow {
            objectName: "quietHours"
            text: "Quiet hours"
            enabled: page.watching
            checked: page.settings.gaugelingQuietHoursEnabled
            onToggled: value => page.settings.gaugelingQuietHoursEnabled = value
        }
        RowLayout {
            objectName: "quietHoursPickers"
            Layout.fillWidth: true
            visible: page.settings.gaugelingQuietHoursEnabled
            enabled: page.watching
            spacing: 10
            Label { text: "From"; opacity: parent.enabled ? 1 : 0.45 }
            ComboBox {
                objectName: "quietFrom"
                opacity: enabled ? 1 : 0.45
                Layout.fillWidth: true
                model: page.monitor.hourLabels
                currentIndex: page.settings.gaugelingQuietHoursStart
                onActivated: index => page.settings.gaugelingQuietHoursStart = index
            }
            Label { text: "To"; opacity: parent.enabled ? 1 : 0.45 }
            ComboBox {
                objectName: "quietTo"
                opacity: enabled ? 1 : 0.45
                Layout.fillWidth: true
                model: page.monitor.hourLabels
                currentIndex: page.settings.gaugelingQuietHoursEnd
                onActivated: index => page.settings.gaugelingQuietHoursEnd = index
            }
        }

        SettingsSwitchRow {
            objectName: "launchAtLogin"
            text: "Start Vostrand when I log in"
            checked: page.monitor.launchAtLoginEnabled
            onToggled: value => page.monitor.launchAtLoginEnabled = value
        }
        Label {
            objectName: "notificationWarning"
            Layout.fillWidth: true
            visible: page.monitor.notificationsDenied
            text: "Notifications are unavailable: no notification service is running, so Gaugeling cannot warn you."
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: page.theme.warning
        }
    }
}
