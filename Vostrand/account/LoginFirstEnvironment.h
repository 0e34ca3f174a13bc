#pragma once

#include "Platform/HttpTransport.h"
#include "Vostrand/account/LoginFirstFlowModel.h"
#include "Vostrand/analytics/EventTracker.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QWindow;

namespace vostrand {

class Account;
class LocalServicePreparation;
class NetworkReachabilityService;
class SignupConsentService;
class UrlOpener;

// The login-first flow's one factory: what LoginFirstFlowView takes from the view environment. The composition root
// makes one after the account services (with the consent service that records with the account's session) and
// hands it to the window that presents the onboarding sheet; each sheet asks it for a new flow. GUI thread.
class LoginFirstEnvironment : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")

public:
    struct Inputs {
        Account* account = nullptr; // the session service, started; outlives this
        std::shared_ptr<platform::HttpTransport> transport;
        QUrl identityURL;  // base of the consent records
        QUrl marketingURL; // base of the e-mail capture
        QUrl websiteURL;   // base of the terms and privacy pages
        // The main window while one exists: the native Apple sheet's fallback anchor and the sheet's screen.
        std::function<QWindow*()> mainWindow;
        UrlOpener* opener = nullptr;                        // opens the terms and privacy links
        NetworkReachabilityService* reachability = nullptr; // none counts as online
        LocalServicePreparation* localService = nullptr;    // the app's own service being started; may be none
        EventTracker track = analyticsTracker();            // the flow's events; tests record them
        bool reviewing = false;                             // the sheet shows for a review launch mode
    };

    // The application's flow over the account, with a consent service of its own.
    explicit LoginFirstEnvironment(Inputs inputs, QObject* parent = nullptr);
    // Flows over the given dependencies as they are.
    explicit LoginFirstEnvironment(LoginFirstFlowModel::Dependencies dependencies, QObject* parent = nullptr);
    ~LoginFirstEnvironment() override;

    // A new flow starting at "signIn" or "consentConfirm" (anything else starts at "signIn"), owned by `owner` (the
    // view that shows it), never by QML's garbage collector.
    Q_INVOKABLE vostrand::LoginFirstFlowModel* createFlow(const QString& initialStep, QObject* owner) const;

    static QUrl privacyURL(const QUrl& website);
    static QUrl termsURL(const QUrl& website);

private:
    std::unique_ptr<SignupConsentService> m_consentService;
    LoginFirstFlowModel::Dependencies m_dependencies;
};

} // namespace vostrand
