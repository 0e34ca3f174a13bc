import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core

// A row that opens a page in the browser: the title, then the outward-arrow symbol.
ItemDelegate {
    id: link

    required property Theme theme
    // Privacy's support links read as links; the account rows as plain rows.
    property bool accent: false

    Layout.fillWidth: true
    padding: 4
    leftPadding: 0
    rightPadding: 0
    background: Item {}
    contentItem: RowLayout {
        spacing: 6
        Label {
            Layout.fillWidth: true
            text: link.text
            textFormat: Text.PlainText
            color: link.accent ? link.theme.vostrandCyan : link.palette.windowText
        }
        SymbolIcon {
            Layout.preferredWidth: 13
            Layout.preferredHeight: 13
            source: "icons/arrow-up-right-square.svg"
            color: link.palette.windowText
            opacity: 0.6
        }
    }
}
