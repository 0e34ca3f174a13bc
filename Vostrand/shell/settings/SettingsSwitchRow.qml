import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled switch in a settings form: the label on the left, the switch on the right. `toggled` carries the
// user's new value; `checked` follows whatever the owner binds it to.
RowLayout {
    id: row

    required property string text
    property bool checked: false
    property alias switchItem: control
    signal toggled(bool value)

    Layout.fillWidth: true
    spacing: 12

    Label {
        Layout.fillWidth: true
        text: row.text
        wrapMode: Text.Wrap
        opacity: row.enabled ? 1 : 0.45
    }
    SettingsSwitch {
        id: control
        objectName: row.objectName + "Switch"
        checked: row.checked
        onToggled: {
            row.toggled(checked)
            // The click broke the binding; the owner's value decides what shows (a change it holds back snaps back).
            checked = Qt.binding(() => row.checked)
        }
    }
}
