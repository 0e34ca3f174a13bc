#pragma once

#include <QString>

#include <optional>

namespace tolvane {

// What the browser half of a sign-in hands to the code exchange.
struct OAuthAuthorizationResult {
    QString authorizationCode;
    std::optional<QString> codeVerifier; // the PKCE verifier of the request that was sent
    std::optional<QString> state;

    friend bool operator==(const OAuthAuthorizationResult&, const OAuthAuthorizationResult&) = default;
};

} // namespace tolvane
