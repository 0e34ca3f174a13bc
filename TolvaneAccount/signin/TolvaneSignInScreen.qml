import QtQuick
import QtQuick.Templates as T
import Platform.Quick
import TolvaneAccount.SignIn

// The account library's sign-in screen: the application's identity, the provider buttons, the state of the sign-in
// and the policy links. It keeps no state and draws no background: everything comes from its properties, and every
// action goes back to the host as a signal. hasCancel and hasRetry say whether the host handles cancelRequested and
// retryRequested; Retry shows without one and then does nothing. A busy phase with a message shows that message in
// the busy row (what the host waits for) instead of "Signing in to <app>…".
Item {
    id: screen

    property url appIcon
    property string appName
    property string valueProp
    property providerButtonStyle style
    property signInPhase phase
    property url privacyURL
    property url termsURL
    property bool hasCancel: false
    property bool hasRetry: false
    // The host application's text font; empty: the system font.
    property string fontFamily: ""

    signal tapped(string provider)
    signal cancelRequested()
    signal retryRequested()
    // A footer link was pressed: the host opens it in the browser.
    signal linkActivated(url link)

    readonly property real inset: 32
    readonly property real freeHeight: flick.height - 2 * inset - mainColumn.height - footer.height
    readonly property real upperSpacer: TolvaneSignIn.upperSpacer(freeHeight)
    readonly property real lowerSpacer: TolvaneSignIn.lowerSpacer(freeHeight)

    Flickable {
        id: flick
        objectName: "scroller"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        contentWidth: width
        contentHeight: 2 * screen.inset + screen.upperSpacer + mainColumn.height + screen.lowerSpacer + footer.height

        Column {
            id: mainColumn
            objectName: "mainColumn"
            x: screen.inset
            y: screen.inset + screen.upperSpacer
            width: Math.max(0, flick.width - 2 * screen.inset)
            spacing: 36

            Column {
                id: header
                width: parent.width
                spacing: 14

                Image {
                    objectName: "appIcon"
                    visible: screen.appIcon.toString() !== ""
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 96
                    height: 96
                    source: screen.appIcon
                    sourceSize: Qt.size(192, 192)
                    fillMode: Image.PreserveAspectFit
                    Accessible.ignored: true
                }
                Text {
                    objectName: "title"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.appName
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    color: screen.style.title
                    font.pixelSize: 28
                    font.family: screen.fontFamily
                    font.bold: true
                }
                Text {
                    objectName: "valueProp"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: screen.valueProp
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    color: screen.style.secondaryText
                    font.pixelSize: 15
                    font.family: screen.fontFamily
                }
            }

            Item {
                id: stateArea
                objectName: "stateArea"
                width: parent.width
                height: screen.phase.isOffline ? offlineCard.height : stateColumn.height

                Column {
                    id: stateColumn
                    visible: !screen.phase.isOffline
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, 360)
                    spacing: 14

                    Text {
                        objectName: "errorRow"
                        visible: screen.phase.isError
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: screen.phase.message
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        color: screen.style.errorText
                        font.pixelSize: 13
                        font.family: screen.fontFamily
                        font.weight: Font.Medium
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    TolvaneProviderButtons {
                        objectName: "providerButtons"
                        width: parent.width
                        style: screen.style
                        fontFamily: screen.fontFamily
                        isBusy: screen.phase.isBusy
                        hasCancel: screen.phase.isBusy && screen.hasCancel
                        onTapped: provider => {
                            if (!screen.phase.isBusy)
                                screen.tapped(provider)
                        }
                        onCancelPending: screen.cancelRequested()
                    }

                    Row {
                        objectName: "busyRow"
                        visible: screen.phase.isBusy
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        topPadding: 2
                        Accessible.role: Accessible.StaticText
                        Accessible.name: busyText.text

                        ActivitySpinner {
                            id: busyIndicator
                            objectName: "busySpinner"
                            anchors.verticalCenter: busyText.verticalCenter
                            color: screen.style.secondaryText
                        }
                        // What the host says it waits for wraps within the state area.
                        Text {
                            id: busyText
                            objectName: "busyText"
                            width: Math.min(implicitWidth, stateColumn.width - busyIndicator.width - 8)
                            text: screen.phase.message !== "" ? screen.phase.message
                                                              : "Signing in to " + screen.appName + "\u2026"
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            horizontalAlignment: Text.AlignHCenter
                            color: screen.style.secondaryText
                            font.pixelSize: 13
                            font.family: screen.fontFamily
                        }
                    }
                }

                Rectangle {
                    id: offlineCard
                    objectName: "offlineCard"
                    visible: screen.phase.isOffline
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, 360)
                    height: offlineColumn.height + 40
                    color: "transparent"
                    radius: 16
                    border.width: 1
                    border.color: screen.style.offlineOutline

                    Column {
                        id: offlineColumn
                        x: 20
                        y: 20
                        width: parent.width - 40
                        spacing: 12

                        Image {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 26
                            height: 26
                            sourceSize: Qt.size(52, 52)
                            source: TolvaneSignIn.tintedIcon("wifi-slash", screen.style.secondaryText)
                            Accessible.ignored: true
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: "Can't reach Tolvane"
                            textFormat: Text.PlainText
                            color: screen.style.title
                            font.pixelSize: 16
                            font.family: screen.fontFamily
                            font.weight: Font.DemiBold
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: "Check your connection and try again."
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            color: screen.style.secondaryText
                            font.pixelSize: 13
                            font.family: screen.fontFamily
                        }
                        Item {
                            width: 1
                            height: 4 - offlineColumn.spacing
                        }
                        T.AbstractButton {
                            id: retryButton
                            objectName: "retryButton"
                            width: parent.width
                            implicitHeight: 44
                            text: "Retry"
                            Accessible.name: "Retry"
                            background: Rectangle {
                                radius: 12
                                color: screen.style.accent
                            }
                            contentItem: Text {
                                text: retryButton.text
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                color: screen.style.textOnAccent
                                font.pixelSize: 14
                                font.family: screen.fontFamily
                                font.weight: Font.DemiBold
                            }
                            onClicked: {
                                if (screen.hasRetry)
                                    screen.retryRequested()
                            }
                        }
                    }
                }
            }
        }

        Row {
            id: footer
            objectName: "footer"
            anchors.horizontalCenter: parent.horizontalCenter
            y: mainColumn.y + mainColumn.height + screen.lowerSpacer
            spacing: 6

            FooterLink {
                objectName: "privacyLink"
                text: "Privacy Policy"
                onActivated: screen.linkActivated(screen.privacyURL)
            }
            Text {
                text: "\u00b7"
                textFormat: Text.PlainText
                color: screen.style.secondaryText
                font.pixelSize: 12
                font.family: screen.fontFamily
            }
            FooterLink {
                objectName: "termsLink"
                text: "Terms of Service"
                onActivated: screen.linkActivated(screen.termsURL)
            }
        }
    }

    component FooterLink: Text {
        signal activated()
        textFormat: Text.PlainText
        color: screen.style.secondaryText
        font.pixelSize: 12
        font.family: screen.fontFamily
        Accessible.role: Accessible.Link
        Accessible.name: text
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: parent.activated()
        }
    }
}
