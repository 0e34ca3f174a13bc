#pragma once

#include "Platform/HttpTransport.h"
#include "Vostrand/analytics/EventTracker.h"

#include <QUrl>

#include <functional>
#include <memory>

class QWindow;

namespace vostrand {

class Account;
class LocalServicePreparation;
class LoginFirstEnvironment;
class NetworkReachabilityService;
class SignupConsentService;
class UrlOpener;

// What the onboarding sheet's login-first flow runs on in the application: the account, the consent service that
// records with its session, and the environment the main window hands to the flow. The composition root makes one after the account services and
// keeps it while windows may show the sheet. GUI thread.
class LoginFirstServices {
public:
    struct Inputs {
        Account* account = nullptr; // the session service, attached to its bridge; outlives this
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
    };

    explicit LoginFirstServices(Inputs inputs);
    ~LoginFirstServices();
    LoginFirstServices(const LoginFirstServices&) = delete;
    LoginFirstServices& operator=(const LoginFirstServices&) = delete;

    LoginFirstEnvironment* environment() const { return m_environment.get(); }

    static QUrl privacyURL(const QUrl& website);
    static QUrl termsURL(const QUrl& website);

private:
    std::unique_ptr<SignupConsentService> m_consentService;
    std::unique_ptr<LoginFirstEnvironment> m_environment;
};

} // namespace vostrand
