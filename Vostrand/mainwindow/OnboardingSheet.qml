import QtQuick
import QtQuick.Controls
import Vostrand.Core
import Vostrand.MainWindow

// The onboarding sheet: a modal sheet over the window holding the login-first flow. The hosted item ends the
// onboarding by emitting complete() (or completed()); the sheet takes its implicit size when it has one. On a first
// launch the sheet cannot be dismissed; in the review modes Escape closes it without completing anything. Without a
// flow to host the sheet stays closed: an empty sheet that cannot be dismissed would lock the window.
Popup {
    id: sheet

    required property WindowSheetsController sheets
    required property Theme theme
    // The flow to host (it has a complete() or completed() signal), or none.
    required property Component flow

    objectName: "onboardingSheet"
    modal: true
    dim: true
    anchors.centerIn: Overlay.overlay
    // Never larger than the window: at its minimum size the flow's own size would run past the edges.
    readonly property real roomWidth: Overlay.overlay ? Overlay.overlay.width - 32 : 520
    readonly property real roomHeight: Overlay.overlay ? Overlay.overlay.height - 32 : 640
    width: Math.min(host.item && host.item.implicitWidth > 0 ? host.item.implicitWidth : 520, roomWidth)
    height: Math.min(host.item && host.item.implicitHeight > 0 ? host.item.implicitHeight : 640, roomHeight)
    padding: 0
    closePolicy: sheets.onboardingClosable ? Popup.CloseOnEscape : Popup.NoAutoClose
    focus: true
    // A popup opens only once the view is placed in a window.
    readonly property var hostWindow: parent ? parent.Window.window : null
    function sync() {
        if (!sheet.sheets.showOnboarding || !sheet.flow)
            sheet.close()
        else if (sheet.hostWindow)
            sheet.open()
    }
    onHostWindowChanged: sync()
    Component.onCompleted: sync()
    onFlowChanged: sync()
    Connections {
        target: sheet.sheets
        function onShowOnboardingChanged() { sheet.sync() }
    }

    background: Rectangle {
        radius: 12
        color: sheet.theme.vostrandBg
        border.color: sheet.theme.vostrandBorder
        border.width: 0.5
    }

    // Closed by the user (Escape): the sheets controller decides; a refused close brings the sheet back.
    onClosed: {
        if (sheet.flow && sheet.sheets.showOnboarding && !sheet.sheets.closeOnboarding())
            sheet.open()
    }

    contentItem: Loader {
        id: host
        objectName: "onboardingFlow"
        active: sheet.sheets.showOnboarding
        sourceComponent: sheet.flow
        Connections {
            target: host.item
            ignoreUnknownSignals: true
            function onComplete() { sheet.sheets.completeOnboarding() }
            function onCompleted() { sheet.sheets.completeOnboarding() }
        }
    }
}
