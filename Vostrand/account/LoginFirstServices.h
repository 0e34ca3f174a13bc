#pragma once

#include "Platform/HttpTransport.h"

#include <QUrl>

#include <functional>
#include <memory>

class QWindow;

namespace vostrand {

class AccountSessionService;
class BridgeConsentAccount;
class LocalServicePreparation;
class LoginFirstEnvironment;
class NetworkReachabilityService;
class SessionLoginFirstAccount;
class SignupConsentService;
class UrlOpener;

// What the onboarding sheet's login-first flow runs on in the application: the flow's account over the session
// service (and the bridge it is attached to), the consent service with its account over that bridge, and the
// environment the main window hands to the flow. The composition root makes one after the account services and
// keeps it while windows may show the sheet. GUI thread.
class LoginFirstServices {
public:
    struct Inputs {
        AccountSessionService* session = nullptr; // attached to its bridge; outlives this
        std::shared_ptr<platform::HttpTransport> transport;
        QUrl identityURL;  // base of the consent records
        QUrl marketingURL; // base of the e-mail capture
        QUrl websiteURL;   // base of the terms and privacy pages
        // The main window while one exists: the native Apple sheet's fallback anchor and the sheet's screen.
        std::function<QWindow*()> mainWindow;
        UrlOpener* opener = nullptr;                        // opens the terms and privacy links
        NetworkReachabilityService* reachability = nullptr; // none counts as online
        LocalServicePreparation* localService = nullptr;    // the app's own service being started; may be none
    };

    explicit LoginFirstServices(Inputs inputs);
    ~LoginFirstServices();
    LoginFirstServices(const LoginFirstServices&) = delete;
    LoginFirstServices& operator=(const LoginFirstServices&) = delete;

    LoginFirstEnvironment* environment() const { return m_environment.get(); }
    SessionLoginFirstAccount& account() const { return *m_account; }

    static QUrl privacyURL(const QUrl& website);
    static QUrl termsURL(const QUrl& website);

private:
    std::unique_ptr<SessionLoginFirstAccount> m_account;
    std::unique_ptr<BridgeConsentAccount> m_consentAccount;
    std::unique_ptr<SignupConsentService> m_consentService;
    std::unique_ptr<LoginFirstEnvironment> m_environment;
};

} // namespace vostrand
