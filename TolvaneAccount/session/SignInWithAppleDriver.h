#pragma once

#include "TolvaneAccount/session/AppleIdAuthorizer.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "TolvaneAccount/session/TolvaneError.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tolvane {

// Runs the native Sign in with Apple sheet and turns its outcome into an AppleAuthorization or a TolvaneError. The
// account manager makes one per Apple sign-in. GUI thread; the caller resumes on the event loop after the sheet's
// first answer (a second one is ignored). Nothing is logged.
class SignInWithAppleDriver {
public:
    struct AppleAuthorization {
        QString authorizationCode;
        std::optional<QString> identityToken;
        QString userIdentifier;
        std::optional<QString> givenName;
        std::optional<QString> familyName;
        std::optional<QString> email;

        friend bool operator==(const AppleAuthorization&, const AppleAuthorization&) = default;
    };

    SignInWithAppleDriver(TolvaneConfig config, std::shared_ptr<AppleIdAuthorizer> authorizer);

    // False when the platform has no sheet (Linux): the login-first flow then uses the browser with provider apple.
    bool isAvailable() const;
    // Throws authorizationCancelled (code 1001 from any domain) or authorizationFailed ("siwa_missing_credential",
    // "siwa_missing_authcode", or the failure's description).
    QCoro::Task<AppleAuthorization> authorize(QObject* window);

    const TolvaneConfig& config() const { return m_config; }

private:
    TolvaneConfig m_config;
    std::shared_ptr<AppleIdAuthorizer> m_authorizer;
};

} // namespace tolvane
