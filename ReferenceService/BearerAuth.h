#pragma once

#include "ReferenceService/ServiceContext.h"
#include "ReferenceService/ServiceMessage.h"

#include <optional>

namespace identity {

struct AuthenticatedSession {
    qint64 familyId = 0;
    QString accountId;
    QByteArray token;
};

// A session bound to a key needs that key's proof with "ath" on every route; a bearer token alone never does.
enum class ProofRule {
    BoundKeyRequired, // the proof is spent: its jti cannot pass again
    BoundKeyPeek,     // the same checks without spending it (admitting a large body before it is read; the route
                      // checks the same proof again)
};

// Checks "Authorization: Bearer <tas>" (or the DPoP scheme) against live sessions and the proof of a bound session.
// On refusal `refusal` holds the 401 to send.
class BearerAuth {
public:
    explicit BearerAuth(ServiceContext& context)
        : m_context(context)
    {
    }

    std::optional<AuthenticatedSession> authenticate(const ServiceRequest& request, ProofRule rule,
                                                     ServiceResponse* refusal);
    // The session of a token, if it is live (no proof checks).
    std::optional<AuthenticatedSession> sessionOf(const QByteArray& token);

private:
    ServiceContext& m_context;
};

} // namespace identity
