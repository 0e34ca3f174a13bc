import QtQuick
import QtQuick.Controls
import Vostrand.Core

// The line between groups of an AppMenu, in the theme's border colour.
MenuSeparator {
    id: separator

    required property Theme theme

    topPadding: 4
    bottomPadding: 4
    leftPadding: 6
    rightPadding: 6
    contentItem: Rectangle {
        implicitWidth: 180
        implicitHeight: 1
        color: separator.theme.vostrandBorder
    }
}
