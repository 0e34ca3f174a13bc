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

    function rebuild() {
        while (chartMenu.count > 0)
            chartMenu.takeItem(0).destroy()
        for (let row = 0; row < model.count; ++row) {
            const item = model.isSeparator(row)
                ? separatorComponent.createObject(null)
                : itemComponent.createObject(null, {"text": model.title(row), "row": row})
            chartMenu.addItem(item)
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
            property int row: -1
            theme: chartMenu.theme
            enabled: true
            onTriggered: chartMenu.model.trigger(row)
        }
    }
    Component {
        id: separatorComponent
        AppMenuSeparator { theme: chartMenu.theme }
    }
}
