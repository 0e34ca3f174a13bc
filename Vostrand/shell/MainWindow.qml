import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: main

    // The settings object (AppSettings) and the resolved theme colours (Theme), from the composition root. Untyped
    // until the core types are registered as a QML module.
    required property var settings
    required property var theme

    objectName: "main"
    title: "Vostrand"
    width: 1200
    height: 800
    minimumWidth: 800
    minimumHeight: 600
    visible: true
    color: theme.vostrandBg
    font.family: "Montserrat"
}
