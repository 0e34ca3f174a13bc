import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The application's menu: a rounded card in the theme's raised colour and border, light or dark with the window.
// Entries are AppMenuItems and AppMenuSeparators (Actions become AppMenuItems). Qt's own menu is a white box with a
// black frame in either appearance.
Menu {
    id: appMenu

    required property Theme theme
    // In a menu bar (AppMenuBar), Left and Right ask for the previous or next menu; elsewhere they stay the menu's.
    property bool inMenuBar: false
    signal neighbourRequested(int by)

    font.family: "Montserrat"
    font.pixelSize: 13
    padding: 4
    delegate: AppMenuItem { theme: appMenu.theme }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 28
        radius: 8
        color: appMenu.theme.vostrandElevated
        border.color: appMenu.theme.vostrandBorder
    }

    // Declared in the menu: shortcuts outside an open menu do not fire.
    Shortcut {
        sequence: "Left"
        enabled: appMenu.inMenuBar && appMenu.visible
        onActivated: appMenu.neighbourRequested(-1)
    }
    Shortcut {
        sequence: "Right"
        enabled: appMenu.inMenuBar && appMenu.visible
        onActivated: appMenu.neighbourRequested(1)
    }
}
