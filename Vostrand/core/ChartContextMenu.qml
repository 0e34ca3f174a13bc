import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The context menu of a chart or table: shows a ChartMenuModel's rows at the point the model asks for. Every item is
// enabled; choosing one runs its action once through the model.
AppMenu {
    id: chartMenu

    required property ChartMenuModel model

    // Kept whole inside the window, a little off its edges, wherever the pointer is.
    margins: 4

    // Items are children of the menu's list (an item, as a graphical object's parent must be), so the garbage
    // collector never takes one the menu still counts: only this rebuild deletes them. Each carries the opening it
    // was made for, and the model ignores an earlier opening's.
    function rebuild() {
        const old = []
        for (let index = chartMenu.count - 1; index >= 0; --index)
            old.push(chartMenu.takeItem(index))
        for (const item of old) {
            if (item)
                item.destroy()
        }
        const opening = model.opening
        const list = chartMenu.contentItem
        for (let row = 0; row < model.count; ++row) {
            chartMenu.addItem(model.isSeparator(row)
                ? separatorComponent.createObject(list)
                : itemComponent.createObject(list, {"text": model.title(row), "opening": opening, "row": row}))
        }
    }

    Connections {
        target: chartMenu.model
        function onEntriesChanged() { chartMenu.rebuild() }
        function onPopupRequested(point) { chartMenu.popup(point.x, point.y) }
    }

    Component {
        id: itemComponent
        AppMenuItem {
            required property int opening
            required property int row
            theme: chartMenu.theme
            enabled: true
            onTriggered: chartMenu.model.trigger(opening, row)
        }
    }
    Component {
        id: separatorComponent
        AppMenuSeparator { theme: chartMenu.theme }
    }
}
