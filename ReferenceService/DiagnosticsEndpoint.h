#pragma once

#include "ReferenceService/BearerAuth.h"
#include "ReferenceService/ServiceContext.h"
#include "ReferenceService/ServiceMessage.h"

namespace identity {

// Receives a diagnostic report: a signed-in bearer (no proof: the uploader sends none), a multipart body of a JSON
// "metadata" part and a stored ZIP "blob" holding "diagnostic.json". Answers 201 {"ok":true,"short_code":"XXXX-XXXX"}.
// Refusals carry their reason in "error" as a sentence, because the app shows that text to the user.
class DiagnosticsEndpoint {
public:
    explicit DiagnosticsEndpoint(ServiceContext& context)
        : m_context(context)
        , m_auth(context)
    {
    }

    ServiceResponse upload(const ServiceRequest& request);

    static constexpr qint64 kMaxArchiveBytes = 5 * 1024 * 1024;
    static constexpr qint64 kMaxMetadataBytes = 64 * 1024;

private:
    QString newShortCode();

    ServiceContext& m_context;
    BearerAuth m_auth;
};

} // namespace identity
