import QtQuick
import QtQuick.Controls
import Vostrand.Core
import Vostrand.MainWindow

ApplicationWindow {
    id: main

    // From the composition root: the one settings object, the theme colours resolved for its appearance, and this
    // window's controller.
    required property AppSettings settings
    required property Theme theme
    required property MainWindowController controller
    // The context menu's actions (preview, reveal, collector, clipboard).
    property ItemMenu itemMenu: null

    objectName: "main"
    title: "Vostrand"
    width: 1200
    height: 800
    minimumWidth: 800
    minimumHeight: 600
    visible: true
    color: theme.vostrandBg
    font.family: "Montserrat"

    ContentView {
        anchors.fill: parent
        controller: main.controller
        theme: main.theme
        itemMenu: main.itemMenu
    }
}
