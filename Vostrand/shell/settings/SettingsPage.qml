import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core

// One tab's page: its sections in a column that scrolls when taller than the window.
ScrollView {
    id: page

    required property Theme theme
    default property alias sections: column.data

    contentWidth: availableWidth
    clip: true

    ColumnLayout {
        id: column
        x: 20
        width: page.availableWidth - 40
        spacing: 20

        Item { Layout.preferredHeight: 4 }
    }
}
