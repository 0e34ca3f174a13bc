/*
 * Declares plain data for the results of the browser and Apple sign-ins, plus the provider hint;
 * in the optional members an absent value stays distinct from an empty string.
 */
#pragma once
// TEMPORARY until the real driver headers land.
#include <QString>
#include <optional>
namespace tolvane {
struct OAuthAuthorizationResult {
    QString authorizationCode;
    std::optional<QString> codeVerifier;
    std::optional<QString> state;
};
struct OAuthDriver {
    enum class ProviderHint { apple, google, email };
};
struct SignInWithAppleDriver {
struct AppleAuthorization {
    QString authorizationCode;
    std::optional<QString> identityToken;
    QString userIdentifier;
    std::optional<QString> givenName;
    std::optional<QString> familyName;
    std::optional<QString> email;
};
};
}
