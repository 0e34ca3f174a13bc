import QtQuick
import QtQuick.Templates as T
import TolvaneAccount.SignIn

// The stack of sign-in buttons: Apple, Google, e-mail, then "Cancel sign-in" while busy when the host can cancel.
// Pressing a button only reports the provider ("apple", "google" or "email"); the stack keeps no state.
Column {
    id: stack

    property providerButtonStyle style
    property bool isBusy: false
    // Whether the host handles cancelPending (stands for the optional callback).
    property bool hasCancel: false
    // The host application's text font; empty: the system font.
    property string fontFamily: ""

    signal tapped(string provider)
    signal cancelPending()

    spacing: 10

    ProviderButton {
        objectName: "appleButton"
        width: stack.width
        fontFamily: stack.fontFamily
        text: "Sign in with Apple"
        enabled: !stack.isBusy
        opacity: stack.isBusy ? 0.55 : 1
        fillColor: stack.style.appleFill
        contentColor: stack.style.appleContent
        glyph: Component {
            Image {
                width: 17
                height: 17
                sourceSize: Qt.size(34, 34)
                source: TolvaneSignIn.tintedIcon("apple-logo", stack.style.appleContent)
            }
        }
        onClicked: stack.tapped("apple")
    }

    ProviderButton {
        objectName: "googleButton"
        width: stack.width
        fontFamily: stack.fontFamily
        text: "Sign in with Google"
        enabled: !stack.isBusy
        fillColor: stack.style.googleFill
        outlineColor: stack.style.googleOutline
        contentColor: stack.style.googleContent
        glyph: Component {
            GoogleGGlyph {
                width: 18
                height: 18
            }
        }
        onClicked: stack.tapped("google")
    }

    ProviderButton {
        objectName: "emailButton"
        width: stack.width
        fontFamily: stack.fontFamily
        text: "Continue with email"
        enabled: !stack.isBusy
        fillColor: stack.style.emailFill
        contentColor: stack.style.emailContent
        glyph: Component {
            Image {
                width: 16
                height: 16
                sourceSize: Qt.size(32, 32)
                source: TolvaneSignIn.tintedIcon("envelope-fill", stack.style.emailContent)
            }
        }
        onClicked: stack.tapped("email")
    }

    // The 2-point inset above it, on top of the stack's spacing.
    Item {
        visible: cancelButton.visible
        width: 1
        height: 2 - stack.spacing
    }

    T.AbstractButton {
        id: cancelButton
        objectName: "cancelButton"
        visible: stack.isBusy && stack.hasCancel
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Cancel sign-in"
        Accessible.name: text
        implicitWidth: cancelLabel.implicitWidth
        implicitHeight: cancelLabel.implicitHeight
        contentItem: Text {
            id: cancelLabel
            text: cancelButton.text
            textFormat: Text.PlainText
            color: stack.style.cancelText
            font.pixelSize: 13
            font.family: stack.fontFamily
            font.weight: Font.Medium
        }
        onClicked: stack.cancelPending()
    }
}
