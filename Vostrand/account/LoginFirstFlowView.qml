import QtQuick
import TolvaneAccount.SignIn
import Vostrand.Account

// The onboarding sheet's content: the sign-in step, then (after a new Apple account) the consent step, crossfading
// in 200 ms on the dark background. complete() fires when the flow is done; the presenter closes the sheet. Its
// size is the sign-in window size for the screen (implicitWidth/implicitHeight).
Rectangle {
    id: view

    required property LoginFirstEnvironment environment
    property string initialStep: "signIn"
    readonly property LoginFirstFlowModel model: environment.createFlow(initialStep, view)

    signal complete()

    implicitWidth: model.stepSize.width
    implicitHeight: model.stepSize.height
    color: model.background

    Connections {
        target: view.model
        function onCompleted() { view.complete() }
    }

    TolvaneSignInScreen {
        id: signInStep
        objectName: "signInStep"
        anchors.fill: parent
        opacity: view.model.stepName === "signIn" ? 1 : 0
        visible: opacity > 0
        enabled: view.model.stepName === "signIn"
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        appIcon: Qt.resolvedUrl("VostrandLogo.svg")
        appName: "Vostrand"
        fontFamily: "Montserrat"
        valueProp: "See exactly what's filling your drive."
        style: view.model.style
        phase: view.model.signInPhase
        privacyURL: view.model.privacyURL
        termsURL: view.model.termsURL
        hasCancel: view.model.hasCancel
        hasRetry: true

        onTapped: provider => view.model.signIn(provider)
        onCancelRequested: view.model.cancel()
        onRetryRequested: view.model.retry()
        onLinkActivated: link => view.model.openLink(link)

        // Coming on screen: the sheet opening or the step changing back, never a window activation.
        onVisibleChanged: if (visible) view.model.signInScreenShown()
        Component.onCompleted: if (visible) view.model.signInScreenShown()
    }

    Loader {
        id: consentStep
        objectName: "consentStep"
        anchors.fill: parent
        active: view.model.consentModel !== null
        opacity: view.model.stepName === "consentConfirm" ? 1 : 0
        visible: opacity > 0
        enabled: view.model.stepName === "consentConfirm"
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        sourceComponent: SIWAConsentConfirmView {
            model: view.model.consentModel
        }
    }
}
