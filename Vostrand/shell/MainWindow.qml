import QtQuick
import QtQuick.Controls
import Vostrand.Core

ApplicationWindow {
    id: main

    // From the composition root: the one settings object and the theme colours resolved for its appearance.
    required property AppSettings settings
    required property Theme theme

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
