#pragma once

#include "Platform/HttpTransport.h"

namespace platform {

// The real HttpTransport, on QNetworkAccessManager.
//  - TLS certificates are always verified: no SSL error is ever ignored.
//  - Redirects are never followed (ManualRedirectPolicy): a 3xx comes back as a reply.
//  - HttpRequest::timeout is Qt's transfer timeout (idle time); HttpRequest::maxReplyBytes is enforced while the
//    body streams in, and early from Content-Length.
//  - Threads: one QNetworkAccessManager per thread, shared by every instance and made on first use. send() may be
//    called on any thread that runs an event loop; its task resumes there.
class NetworkHttpTransport final : public HttpTransport {
public:
    QCoro::Task<HttpReply> send(HttpRequest request, CancelToken cancel = {}) override;
};

} // namespace platform
