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

enum class ProofRule {
    BoundKeyRequired, // a session bound to a key needs that key's proof with "ath"
    BearerAlone,      // the bearer token suffices (report upload and event mirror send no proof)
};

// Checks "Authorization: Bearer <tas>" (or the DPoP scheme) against live sessions and, under BoundKeyRequired, the
// proof of a bound session. On refusal `refusal` holds the 401 to send.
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
