import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vostrand.Core
import Vostrand.MainWindow
import Vostrand.Settings

// The strip across the top of the detail column: Full Disk Access badge, collector button, view mode, colour mode,
// filter field and appearance. Texts and states come from the toolbar state; the pickers write the settings.
Rectangle {
    id: toolbar

    required property ToolbarState state
    required property AppSettings settings
    required property SelectionModel selection
    required property Theme theme
    readonly property color secondary: theme.secondaryText

    // How much gives way when the strip is narrow (the window's minimum leaves the detail column about 500 wide):
    // 1 puts the appearance picker into the overflow menu, 2 the colour picker as well, 3 leaves the badge its dot
    // (the tooltip still tells), 4 narrows the filter field. Nothing is ever cut off.
    readonly property int compaction: {
        for (let level = 0; level < 4; ++level) {
            if (neededWidth(level) <= width)
                return level
        }
        return 4
    }
    function neededWidth(level) {
        const widths = [level >= 3 ? 22 : badgeMetrics.advanceWidth + 26, 0, collectorButton.implicitWidth, 120,
                        level >= 2 ? -1 : 100, (level >= 4 ? 80 : 120) + 46, level >= 1 ? -1 : 90,
                        level >= 1 ? 24 : -1]
        let total = 24
        let shown = 0
        for (const w of widths) {
            if (w >= 0) {
                total += w
                ++shown
            }
        }
        return total + 8 * (shown - 1)
    }

    implicitHeight: 32
    color: theme.vostrandCard

    TextMetrics {
        id: badgeMetrics
        text: toolbar.state.badgeText
        font.family: "Montserrat"
        font.pixelSize: 11
        font.weight: Font.Medium
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 8

        Rectangle {
            id: badge
            objectName: "fdaBadge"
            implicitWidth: badgeRow.implicitWidth + 16
            implicitHeight: badgeRow.implicitHeight + 6
            radius: height / 2
            color: toolbar.theme.vostrandElevated
            AppToolTip {
                theme: toolbar.theme
                visible: badgeHover.hovered
                text: toolbar.state.badgeTooltip
            }
            HoverHandler { id: badgeHover }
            TapHandler { onTapped: toolbar.state.badgeClicked() }
            Row {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 4
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: toolbar.state.granted ? toolbar.theme.success : toolbar.theme.warning
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                }
                Text {
                    objectName: "badgeText"
                    visible: toolbar.compaction < 3
                    text: toolbar.state.badgeText
                    textFormat: Text.PlainText
                    font.family: "Montserrat"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: toolbar.secondary
                }
            }
        }

        Item { Layout.fillWidth: true }

        Rectangle {
            id: collectorButton
            objectName: "collectorButton"
            readonly property bool canAdd: toolbar.state.canAdd
            implicitWidth: collectorRow.implicitWidth + 16
            implicitHeight: collectorRow.implicitHeight + 6
            radius: height / 2
            opacity: toolbar.state.hasSelection ? 1.0 : 0.45
            color: canAdd ? toolbar.theme.vostrandCyan : toolbar.theme.vostrandElevated
            border.width: 1
            border.color: canAdd ? "transparent" : toolbar.theme.vostrandBorder
            Layout.minimumWidth: implicitWidth
            AppToolTip {
                theme: toolbar.theme
                visible: collectorHover.hovered
                text: toolbar.state.collectorTooltip
            }
            HoverHandler { id: collectorHover }
            TapHandler {
                enabled: toolbar.state.hasSelection
                onTapped: toolbar.state.collectorClicked()
            }
            Row {
                id: collectorRow
                anchors.centerIn: parent
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10
                    height: 10
                    source: "icons/tray-arrow-down-fill.svg"
                    color: collectorLabel.color
                }
                Text {
                    id: collectorLabel
                    objectName: "collectorLabel"
                    text: toolbar.state.collectorLabel
                    textFormat: Text.PlainText
                    font.family: "Montserrat"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: collectorButton.canAdd ? toolbar.theme.textOnFill : toolbar.secondary
                }
            }
        }

        SegmentedPicker {
            objectName: "viewModePicker"
            theme: toolbar.theme
            Layout.preferredWidth: 120
            segments: [{"icon": "square-grid-2x2"}, {"icon": "chart-pie"}, {"icon": "list-bullet"},
                       {"icon": "square-on-square"}]
            currentIndex: toolbar.settings.viewMode
            tip: toolbar.state.viewModeTooltip
            onPicked: (index) => toolbar.settings.viewMode = index
        }

        SegmentedPicker {
            objectName: "colorModePicker"
            visible: toolbar.compaction < 2
            theme: toolbar.theme
            Layout.preferredWidth: 100
            segments: [{"text": "Folder"}, {"text": "Type"}]
            currentIndex: toolbar.settings.colorMode
            tip: toolbar.state.colorModeTooltip
            onPicked: (index) => toolbar.settings.colorMode = index
        }

        Rectangle {
            objectName: "filterField"
            implicitWidth: filterRow.implicitWidth + 16
            implicitHeight: filterRow.implicitHeight + 8
            radius: 6
            color: toolbar.theme.vostrandElevated
            Row {
                id: filterRow
                anchors.centerIn: parent
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10
                    height: 10
                    source: "icons/magnifyingglass.svg"
                    color: toolbar.secondary
                }
                TextField {
                    id: filterInput
                    objectName: "filterInput"
                    width: toolbar.compaction >= 4 ? 80 : 120
                    padding: 0
                    background: null
                    placeholderText: "Filter..."
                    placeholderTextColor: toolbar.secondary
                    color: toolbar.theme.text
                    font.family: "Montserrat"
                    font.pixelSize: 11
                    text: toolbar.selection.filterText
                    onTextEdited: toolbar.selection.setFilterText(text)
                }
                SymbolIcon {
                    objectName: "clearFilter"
                    visible: toolbar.selection.filterText !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    source: "icons/xmark-circle-fill.svg"
                    color: toolbar.secondary
                    TapHandler { onTapped: toolbar.selection.setFilterText("") }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }

        SegmentedPicker {
            objectName: "appearancePicker"
            visible: toolbar.compaction < 1
            theme: toolbar.theme
            Layout.preferredWidth: 90
            segments: [{"icon": "gearshape", "tip": "Match System"}, {"icon": "sun-max", "tip": "Light"},
                       {"icon": "moon", "tip": "Dark"}]
            currentIndex: toolbar.settings.appearance
            onPicked: (index) => toolbar.settings.appearance = index
        }

        // What the strip has no room for.
        Rectangle {
            id: overflowButton
            objectName: "toolbarOverflow"
            visible: toolbar.compaction >= 1
            implicitWidth: 24
            implicitHeight: 20
            radius: 5
            color: overflowTap.pressed || overflowMenu.visible ? toolbar.theme.vostrandElevated : "transparent"
            Text {
                anchors.centerIn: parent
                text: "\u00bb"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: toolbar.secondary
            }
            AppToolTip {
                theme: toolbar.theme
                visible: overflowHover.hovered && !overflowMenu.visible
                text: "More"
            }
            HoverHandler { id: overflowHover }
            TapHandler {
                id: overflowTap
                onTapped: overflowMenu.popup(overflowButton, 0, overflowButton.height + 4)
            }

            AppMenu {
                id: overflowMenu
                objectName: "toolbarOverflowMenu"
                theme: toolbar.theme
                font.pixelSize: 12
                AppMenuItem {
                    theme: toolbar.theme
                    visible: toolbar.compaction >= 2
                    height: visible ? implicitHeight : 0
                    text: "Color by Folder"
                    checkable: true
                    checked: toolbar.settings.colorMode === ColorMode.Category
                    onTriggered: toolbar.settings.colorMode = ColorMode.Category
                }
                AppMenuItem {
                    theme: toolbar.theme
                    visible: toolbar.compaction >= 2
                    height: visible ? implicitHeight : 0
                    text: "Color by Type"
                    checkable: true
                    checked: toolbar.settings.colorMode === ColorMode.Extension
                    onTriggered: toolbar.settings.colorMode = ColorMode.Extension
                }
                AppMenuSeparator {
                    theme: toolbar.theme
                    visible: toolbar.compaction >= 2
                    height: visible ? implicitHeight : 0
                }
                AppMenuItem {
                    theme: toolbar.theme
                    objectName: "appearanceSystem"
                    text: "Match System"
                    checkable: true
                    checked: toolbar.settings.appearance === AppAppearance.System
                    onTriggered: toolbar.settings.appearance = AppAppearance.System
                }
                AppMenuItem {
                    theme: toolbar.theme
                    text: "Light"
                    checkable: true
                    checked: toolbar.settings.appearance === AppAppearance.Light
                    onTriggered: toolbar.settings.appearance = AppAppearance.Light
                }
                AppMenuItem {
                    theme: toolbar.theme
                    text: "Dark"
                    checkable: true
                    checked: toolbar.settings.appearance === AppAppearance.Dark
                    onTriggered: toolbar.settings.appearance = AppAppearance.Dark
                }
            }
        }
    }
}
