import QtQuick
import QtQuick.Templates as T
import Platform.Quick
import TolvaneAccount.SignIn
import Vostrand.Account

// The sign-up consent screen after a new Sign in with Apple account: the terms the user accepts, the marketing
// opt-in and "Continue", which records the consents once and then hands back to the flow. Always dark.
Rectangle {
    id: view

    required property ConsentConfirmModel model

    color: model.background

    Flickable {
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)

        Column {
            id: column
            x: 28
            width: parent.width - 56
            y: Math.max(24, (parent.height - implicitHeight) / 2)
            spacing: 24

            Image {
                objectName: "consentLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 96
                height: 96
                sourceSize: Qt.size(192, 192)
                fillMode: Image.PreserveAspectFit
                source: "VostrandLogo.svg"
                Accessible.ignored: true
            }

            Text {
                objectName: "consentHeadline"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: view.model.headline
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: "white"
                font.pixelSize: 28
                font.bold: true
            }

            Text {
                objectName: "termsSentence"
                x: 12
                width: parent.width - 24
                horizontalAlignment: Text.AlignHCenter
                // Fixed text of our own with two links: the only rich text on these screens.
                text: view.model.termsText
                textFormat: Text.StyledText
                wrapMode: Text.WordWrap
                color: Qt.rgba(1, 1, 1, 0.68)
                linkColor: view.model.accent
                font.pixelSize: 14
                onLinkActivated: link => view.model.linkActivated(link)
                HoverHandler {
                    cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }

            T.AbstractButton {
                id: optIn
                objectName: "marketingRow"
                width: parent.width
                topPadding: 4
                implicitHeight: optInRow.implicitHeight + topPadding
                checkable: false
                checked: view.model.marketingChecked
                Accessible.role: Accessible.CheckBox
                Accessible.name: view.model.marketingText
                Accessible.checked: view.model.marketingChecked
                onClicked: view.model.toggleMarketing()

                contentItem: Row {
                    id: optInRow
                    spacing: 12
                    Image {
                        objectName: "marketingBox"
                        width: 22
                        height: 22
                        sourceSize: Qt.size(44, 44)
                        source: view.model.marketingChecked
                                ? TolvaneSignIn.tintedIcon("checkmark-square-fill", view.model.accent)
                                : TolvaneSignIn.tintedIcon("square", Qt.rgba(1, 1, 1, 0.55))
                    }
                    Text {
                        width: optIn.width - 22 - optInRow.spacing
                        text: view.model.marketingText
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: Qt.rgba(1, 1, 1, 0.92)
                        font.pixelSize: 14
                    }
                }
            }

            T.AbstractButton {
                id: continueButton
                objectName: "continueButton"
                width: parent.width
                implicitHeight: 40
                enabled: !view.model.submitting
                text: "Continue"
                Accessible.name: text
                onClicked: view.model.continueTapped()

                background: Rectangle {
                    radius: 8
                    color: view.model.accent
                    opacity: continueButton.enabled ? 1 : 0.55
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        ActivitySpinner {
                            objectName: "continueSpinner"
                            visible: view.model.submitting
                            anchors.verticalCenter: parent.verticalCenter
                            color: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: continueButton.text
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
        }
    }
}
