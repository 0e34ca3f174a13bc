import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Platform.Quick
import Vostrand.Core
import Vostrand.Shell.Settings

// Consent switches, support links, the manual diagnostic report and the diagnostics switches.
SettingsPage {
    id: page

    required property PrivacyTabModel privacy
    required property AccountTabModel account
    property DiagnosticReportFlow reportFlow: null
    readonly property bool sending: page.reportFlow !== null && page.reportFlow.isSendingDiagnostic

    SettingsSection {
        title: "Privacy & Support"
        theme: page.theme

        SettingsSwitchRow {
            objectName: "analytics"
            text: "Share usage analytics"
            checked: page.privacy.analyticsEnabled
            onToggled: value => page.privacy.analyticsEnabled = value
        }
        SettingsNote {
            text: "Usage of onboarding, the duplicate finder and updates helps us improve Vostrand. Scan contents are never sent."
        }
        SettingsSwitchRow {
            objectName: "errorReports"
            text: "Send anonymous error reports"
            checked: page.privacy.errorReportsEnabled
            onToggled: value => page.privacy.errorReportsEnabled = value
        }
        SettingsNote {
            text: "Fully anonymous crash and error signals that help us fix issues faster. No personal data, account details, or file contents are ever included."
        }
        SettingsLinkRow {
            objectName: "contactSupport"
            theme: page.theme
            accent: true
            text: "Contact Support"
            onClicked: page.privacy.openContactPage()
        }
        SettingsLinkRow {
            objectName: "reportIssue"
            theme: page.theme
            accent: true
            text: "Report an Issue"
            onClicked: page.privacy.openIssueReport()
        }
        SettingsLinkRow {
            objectName: "privacyPolicy"
            theme: page.theme
            accent: true
            text: "Privacy Policy"
            onClicked: page.privacy.openPrivacyPolicy()
        }
        SettingsLinkRow {
            objectName: "termsOfService"
            theme: page.theme
            accent: true
            text: "Terms of Service"
            onClicked: page.privacy.openTerms()
        }
    }

    SettingsSection {
        title: "Help & Diagnostics"
        theme: page.theme

        AppButton {
            id: sendButton
            objectName: "sendDiagnosticReport"
            theme: page.theme
            font.pixelSize: 13
            visible: page.account.signedIn
            enabled: !page.sending && page.reportFlow !== null
            text: page.sending ? "Sending…" : "Send Diagnostic Report"
            onClicked: page.reportFlow.sendDiagnosticReport()
            contentItem: RowLayout {
                spacing: 6
                ActivitySpinner {
                    visible: page.sending
                    color: sendButton.textColor
                }
                Text {
                    text: sendButton.text
                    textFormat: Text.PlainText
                    font: sendButton.font
                    color: sendButton.textColor
                }
            }
        }
        SettingsNote {
            objectName: "signInHint"
            visible: !page.account.signedIn
            text: "Sign in to send a diagnostic report."
        }
        SettingsSwitchRow {
            objectName: "diagnostics"
            text: "Send anonymous diagnostic reports when something goes wrong"
            checked: page.privacy.diagnosticsEnabled
            onToggled: value => page.privacy.diagnosticsEnabled = value
        }
        SettingsSwitchRow {
            objectName: "verbose"
            text: "Verbose diagnostic logging (auto-off after 24 h)"
            checked: page.privacy.verboseDiagnosticsEnabled
            onToggled: value => page.privacy.verboseDiagnosticsEnabled = value
        }
        SettingsNote {
            text: "Includes app version and OS version, plus recent app logs when available. Never includes the contents of your files."
        }
    }
}
