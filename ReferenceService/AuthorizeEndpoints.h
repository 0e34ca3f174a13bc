#pragma once

#include "ReferenceService/ServiceContext.h"
#include "ReferenceService/ServiceMessage.h"

namespace identity {

// The authorization server's browser side: discovery, the sign-in page and the approve/deny decision.
//
// Only the product's own client may ask ("vostrand" with "vostrand://auth/callback"); a request naming another
// client or callback gets an error page and is never redirected. The page runs no script; its one form posts a
// single-use request id back here. Approving redirects to the callback with code, state and iss (RFC 9207), denying
// with error=access_denied. Browsers reach loopback, so the page forbids framing, escapes every reflected value and
// the decision refuses cross-origin posts. Pages that another site loads as a subresource are refused, and the
// pending requests are few and short-lived.
class AuthorizeEndpoints {
public:
    explicit AuthorizeEndpoints(ServiceContext& context)
        : m_context(context)
    {
    }

    ServiceResponse discovery(const ServiceRequest& request);
    ServiceResponse authorize(const ServiceRequest& request);
    ServiceResponse decision(const ServiceRequest& request);

    static constexpr const char* kClientId = "vostrand";
    static constexpr const char* kRedirectUri = "vostrand://auth/callback";
    static constexpr qint64 kPageSeconds = 10 * 60;
    static constexpr int kMaxPendingRequests = 20; // pages shown and not yet decided; the oldest goes first

private:
    // Before a new pending request: drops the expired ones and the oldest beyond kMaxPendingRequests - 1.
    void keepRoomForOneMore();
    ServiceResponse redirect(const QString& redirectUri, const QList<QPair<QString, QString>>& parameters) const;

    ServiceContext& m_context;
};

} // namespace identity
