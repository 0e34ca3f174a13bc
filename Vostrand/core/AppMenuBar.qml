pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The window's menu bar: a row of titles in the theme's card colour, one per AppMenu declared in it. A click on a
// title opens its menu under it and a click on the open menu's title closes it; while a menu is open, pointing at
// another title opens that one instead; Alt and a title's underlined letter open its menu, and Left and Right in an
// open menu go to the previous and next one, round the bar.
//
// Its one state is the menu it has open, cleared whenever that menu closes, however it closes (Escape, a click
// elsewhere, a chosen entry). Qt's MenuBar keeps a mode of its own instead, which a menu closed while the pointer
// rests on its title leaves on: after Escape, a click on another title only highlighted it.
Rectangle {
    id: bar

    required property Theme theme
    default property list<AppMenu> menus
    readonly property int count: menus.length
    // The menu open from the bar, or null.
    property AppMenu openMenu: null

    function menuAt(index) {
        return index >= 0 && index < menus.length ? menus[index] : null
    }

    // Opens the menu under its title, closing the one open before.
    function show(title) {
        const before = openMenu
        openMenu = title.menu
        if (before && before !== title.menu)
            before.close()
        title.menu.x = 0
        title.menu.y = title.height
        title.menu.open()
    }

    function toggle(title) {
        if (openMenu === title.menu)
            openMenu.close()
        else
            show(title)
    }

    // The menu `by` places along from the open one, round the bar.
    function step(by) {
        for (let i = 0; i < menus.length; ++i) {
            if (menus[i] === openMenu) {
                show(titles.itemAt((i + by + menus.length) % menus.length))
                return
            }
        }
    }

    implicitHeight: 40
    color: theme.vostrandCard
    Accessible.role: Accessible.MenuBar

    Row {
        height: parent.height
        Repeater {
            id: titles
            model: bar.menus
            // Gives the menu its title as parent: it opens under it, and a press on its own title does not close it
            // before the click does.
            MenuBarItem {
                id: title
                required property AppMenu modelData
                menu: modelData
                height: parent.height
                highlighted: bar.openMenu ? bar.openMenu === title.menu : title.hovered
                palette.buttonText: bar.theme.text
                palette.mid: bar.theme.vostrandElevated
                onTriggered: bar.toggle(title)
                onHoveredChanged: {
                    if (title.hovered && bar.openMenu && bar.openMenu !== title.menu)
                        bar.show(title)
                }
                Binding {
                    target: title.menu
                    property: "inMenuBar"
                    value: true
                }
                Connections {
                    target: title.menu
                    function onAboutToHide() {
                        if (bar.openMenu === title.menu)
                            bar.openMenu = null
                    }
                    function onNeighbourRequested(by) {
                        bar.step(by)
                    }
                }
            }
        }
    }
}
