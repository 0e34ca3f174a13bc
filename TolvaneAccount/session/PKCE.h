#pragma once

#include <QString>

namespace tolvane {

// A PKCE pair (RFC 7636, method S256). The verifier is kept as given, unchecked.
struct PKCE {
    QString codeVerifier;
    QString codeChallenge;                              // base64url(SHA-256(verifier))
    QString codeChallengeMethod = QStringLiteral("S256");

    // A verifier from 32 secure random bytes (43 characters).
    static PKCE generate();
    static PKCE fromVerifier(const QString& codeVerifier);

    friend bool operator==(const PKCE&, const PKCE&) = default;
};

} // namespace tolvane
