import QtQuick

// A part of the window made only once it is wanted, and kept from then on. Made at once when it is to show now;
// made ahead of need (warm) in the background, a piece between frames, so that neither the window's first picture
// nor the frame that later shows it waits for it.
Loader {
    id: pane

    // The part is to show now.
    property bool shown: false
    // Make the part ahead of need.
    property bool warm: false

    active: false
    asynchronous: !shown

    function wake() {
        if (pane.shown || pane.warm)
            pane.active = true
    }
    onShownChanged: wake()
    onWarmChanged: wake()
    Component.onCompleted: wake()
}
