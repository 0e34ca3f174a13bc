#pragma once

#include "ReferenceService/BearerAuth.h"
#include "ReferenceService/ServiceContext.h"
#include "ReferenceService/ServiceMessage.h"

#include <QJsonObject>

#include <optional>

namespace identity {

// The session API: code exchange (PKCE), refresh with rotation, the Apple code exchange, revoke, app-data tokens and
// sign-up consents.
//
// Lifetimes: codes 5 minutes and single-use; session tokens ("tas_…") 7 days; refresh tokens 90 days and
// single-use; app-data tokens 1 hour. Every secret is 256 random bits and only its SHA-256 is stored. Everything
// issued from one code is a family: replaying a used code or a spent refresh token answers invalid_grant and revokes
// the whole family at once, with no grace period. A DPoP proof at exchange, refresh or Apple exchange binds the
// family to the proof's key; from then on revoke, app-data tokens, consents and refreshes need that key's proof.
class SessionEndpoints {
public:
    explicit SessionEndpoints(ServiceContext& context)
        : m_context(context)
    {
    }

    // Each is given what IdentityCore's router read first: the JSON body, the caller's session.
    ServiceResponse exchange(const ServiceRequest& request, const QJsonObject& body);
    ServiceResponse refresh(const ServiceRequest& request, const QJsonObject& body);
    ServiceResponse appleAuthcode(const ServiceRequest& request, const QJsonObject& body);
    ServiceResponse revoke(const ServiceRequest& request, const AuthenticatedSession& session);
    ServiceResponse appDataToken(const ServiceRequest& request, const QJsonObject& body,
                                 const AuthenticatedSession& session);
    ServiceResponse consents(const ServiceRequest& request, const QJsonObject& body, const AuthenticatedSession& session);

    // Stands in for Apple's servers: a code the Apple endpoint will accept once within 5 minutes.
    QByteArray registerAppleCode();

    static constexpr qint64 kCodeSeconds = 5 * 60;
    static constexpr qint64 kSessionSeconds = 7 * 24 * 3600;
    static constexpr qint64 kRefreshSeconds = 90 * 24 * 3600;
    static constexpr qint64 kAppDataSeconds = 3600;

private:
    struct Issued {
        QByteArray tas;
        QByteArray refreshToken;
        qint64 expiresAt = 0;
    };
    // Reads an optional DPoP header of a token endpoint: absent gives an empty key, a bad proof a refusal.
    bool tokenEndpointProof(const ServiceRequest& request, QByteArray* jkt);
    Issued issue(qint64 familyId);
    qint64 newFamily(const QByteArray& codeHash, const QByteArray& jkt, const QString& appSlug,
                     const std::optional<QString>& installId);
    void revokeFamily(qint64 familyId);
    void revokeFamiliesOfCode(const QByteArray& codeHash);
    // Marks a code used; a code already used is a replay, which revokes what it issued and gives false.
    bool spendCode(const QByteArray& codeHash, bool alreadyUsed);
    QJsonObject sessionReply(const Issued& issued, const QString& appSlug) const;

    ServiceContext& m_context;
};

} // namespace identity
