import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A short secondary text under a row (footnote size unless told otherwise).
Label {
    Layout.fillWidth: true
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    font.pixelSize: 13
    opacity: 0.62
}
