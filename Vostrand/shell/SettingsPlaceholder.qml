import QtQuick
import QtQuick.Controls
import Vostrand.Core

// Stands in for the settings window until it exists.
ApplicationWindow {
    required property Theme theme

    objectName: "settings"
    title: qsTr("Settings")
    width: 640
    height: 420
    color: theme.vostrandBg
}
