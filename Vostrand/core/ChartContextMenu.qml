import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The context menu of a chart or table: shows a ChartMenuModel's rows at the point the model asks for. Every item is
// enabled; choosing one runs its action once through the model.
Menu {
    id: menu

    required property ChartMenuModel model

    // Kept whole inside the window, a little off its edges, wherever the pointer is.
    margins: 4

    function rebuild() {
        while (menu.count > 0)
            menu.takeItem(0).destroy()
        for (let row = 0; row < model.count; ++row) {
            const item = model.isSeparator(row)
                ? separatorComponent.createObject(null)
                : itemComponent.createObject(null, {"text": model.title(row), "row": row})
            menu.addItem(item)
        }
    }

    Connections {
        target: menu.model
        function onEntriesChanged() { menu.rebuild() }
        function onPopupRequested(point) { menu.popup(point.x, point.y) }
    }

    Component {
        id: itemComponent
        MenuItem {
            property int row: -1
            enabled: true
            font.family: "Montserrat"
            onTriggered: menu.model.trigger(row)
        }
    }
    Component {
        id: separatorComponent
        MenuSeparator {}
    }
}
