#pragma once

#include "Platform/CancelToken.h"
#include "Platform/HttpReply.h"
#include "Platform/HttpRequest.h"
#include "Platform/TransportError.h"

#include <QCoroTask>

namespace platform {

// The application's one way onto HTTP: every network client (identity, analytics, error telemetry, consent, update
// feed, report upload) sends through this interface, and tests hand the clients a scripted fake instead.
//
// Contract of send():
//  - Any HTTP status is a reply, 3xx included: redirects are never followed.
//  - A request that gets no HTTP answer throws TransportError (connection, TLS, time-out, size, cancellation).
//  - The cancel token may fire on any thread; the request then ends with TransportError::cancelled.
//  - The returned task runs on the caller's thread, which must run a Qt event loop.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual QCoro::Task<HttpReply> send(HttpRequest request, CancelToken cancel = {}) = 0;
};

} // namespace platform
