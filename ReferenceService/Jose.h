#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace identity {

QByteArray sha256(const QByteArray& bytes);
// base64url of SHA-256: the form of PKCE challenges, "ath" and every stored secret's digest.
QByteArray sha256Base64Url(const QByteArray& bytes);
// Bytes from OpenSSL's generator; a failing generator ends the process rather than hand out a weak secret.
QByteArray secureRandomBytes(int count);
// A fresh secret: 256 random bits as base64url, behind a prefix naming what it is.
QByteArray newSecret(const QByteArray& prefix);

// RFC 7638 thumbprint of an EC (crv, kty, x, y) or RSA (e, kty, n) public JWK; nothing for other key types or a
// missing member.
std::optional<QByteArray> jwkThumbprint(const QJsonObject& jwk);

// True when the JWK is a public P-256 key (no "d") whose point lies on the curve and the 64-byte R||S signature
// verifies over the input with SHA-256.
bool verifyEs256(const QJsonObject& jwk, const QByteArray& signingInput, const QByteArray& signature);

} // namespace identity
