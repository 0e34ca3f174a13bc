import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core

// One section of a grouped settings form: a header over a card holding the rows.
ColumnLayout {
    id: section

    required property string title
    required property Theme theme
    default property alias rows: rowColumn.data

    Layout.fillWidth: true
    spacing: 6

    Label {
        text: section.title
        font.pixelSize: 13
        font.weight: Font.DemiBold
        opacity: 0.65
        Layout.leftMargin: 4
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rowColumn.implicitHeight + 24
        color: section.theme.vostrandCard
        border.color: section.theme.vostrandBorder
        radius: 8

        ColumnLayout {
            id: rowColumn
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 12
        }
    }
}
