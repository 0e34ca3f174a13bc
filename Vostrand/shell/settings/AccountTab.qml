import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TolvaneAccount.SignIn
import Vostrand.Core
import Vostrand.Shell.Settings

// Signed out: the sign-in buttons. Signed in: who, "Sign out" and the account pages.
SettingsPage {
    id: page

    required property AccountTabModel account

    SettingsSection {
        title: "Account"
        theme: page.theme

        RowLayout {
            objectName: "accountRow"
            visible: page.account.signedIn
            Layout.fillWidth: true
            spacing: 12
            Label { text: "Account" }
            Label {
                objectName: "accountDisplay"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: page.account.accountDisplay
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                opacity: 0.62
            }
        }
        AppButton {
            objectName: "signOut"
            theme: page.theme
            destructive: true
            font.pixelSize: 13
            visible: page.account.signedIn
            text: "Sign out"
            onClicked: page.account.signOut()
        }
        // Every provider takes the browser sign-in; busy while one runs, with no cancel here.
        TolvaneProviderButtons {
            objectName: "providerButtons"
            visible: !page.account.signedIn
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            style: TolvaneSignIn.darkStyle(page.theme.vostrandCyan)
            fontFamily: "Montserrat"
            isBusy: page.account.isAuthenticating
            hasCancel: false
            onTapped: provider => page.account.startSignIn(provider)
        }
        SettingsNote {
            objectName: "waitNote"
            visible: !page.account.signedIn && text !== ""
            text: page.account.waitNote
        }
        Repeater {
            model: page.account.signedIn ? ["Manage devices", "Export my data", "Delete account"] : []
            delegate: SettingsLinkRow {
                required property string modelData
                objectName: "accountLink"
                theme: page.theme
                text: modelData
                onClicked: page.account.openAccountPage()
            }
        }
    }
}
