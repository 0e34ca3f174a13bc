import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: main
    objectName: "main"
    title: "Vostrand"
    width: 1200
    height: 800
    minimumWidth: 800
    minimumHeight: 600
    visible: true
}
