/*
 * Makes PKCE pairs: generate() only draws a random verifier and hands it to fromVerifier(), the
 * one place where the challenge is derived.
 */
#include "TolvaneAccount/session/PKCE.h"

#include "TolvaneAccount/session/Base64Url.h"
#include "TolvaneAccount/session/SecureRandom.h"

#include <QCryptographicHash>

namespace tolvane {

PKCE PKCE::generate()
{
    return fromVerifier(SecureRandom::urlSafeString(32));
}

PKCE PKCE::fromVerifier(const QString& codeVerifier)
{
    // The hash covers the verifier's text, not the random bytes it was encoded from.
    const QByteArray digest = QCryptographicHash::hash(codeVerifier.toUtf8(), QCryptographicHash::Sha256);
    return {codeVerifier, Base64Url::encode(digest), QStringLiteral("S256")};
}

} // namespace tolvane
