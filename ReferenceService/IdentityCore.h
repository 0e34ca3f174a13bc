#pragma once

#include "Platform/Clock.h"
#include "ReferenceService/AuthorizeEndpoints.h"
#include "ReferenceService/BearerAuth.h"
#include "ReferenceService/DiagnosticsEndpoint.h"
#include "ReferenceService/IngestEndpoints.h"
#include "ReferenceService/LocalKeyGate.h"
#include "ReferenceService/ResponseOverride.h"
#include "ReferenceService/ServiceContext.h"
#include "ReferenceService/SessionEndpoints.h"

#include <QHash>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace identity {

// The reference service without sockets: a request goes in, a response (or nothing, for a dropped connection)
// comes out through the callback. The HTTP server and in-process test transports both sit on it.
//
// Every request is checked for this service's own Host (a browser page on another name must not reach a loopback
// service by DNS rebinding: 421) and for the local key (401), then routed; each runs in one store transaction. No
// endpoint answers with CORS headers. Lives on one thread; the callback runs before handle() returns unless an override delays it.
class IdentityCore {
public:
    using Reply = std::function<void(std::optional<ServiceResponse>)>;
    using DelayRunner = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // `store` must be open. The origin is "http://127.0.0.1:<port>" once the port is known; the issuer is the origin
    // the app knows the service by, the origin itself unless the service stands in for another port.
    IdentityCore(IdentityStore& store, const platform::Clock& clock, const QString& dataFolder,
                 ServiceOptions options = {});

    void setOrigin(const QByteArray& origin, const QByteArray& issuer = {});
    QByteArray origin() const { return m_context.origin; }
    QString accountId() const { return m_context.accountId; }
    const platform::Clock& clock() const { return m_context.clock; }
    QString accountEmail() const { return m_context.accountEmail; }
    // The local key API requests must prove; fresh for every core (see LocalKeyGate).
    const LocalKeyGate& localKey() const { return m_localKey; }

    void handle(const ServiceRequest& request, const Reply& reply);
    // The body size a request to this path may have; the server refuses a larger Content-Length before reading.
    static qint64 bodyLimit(const QByteArray& path);
    // Bodies up to this size are read before anyone is authenticated; a larger one only once admitsLargeBody().
    static constexpr qint64 kOpenBodyBytes = 64 * 1024;
    // Whether a request head may send a body over kOpenBodyBytes: its Authorization names a live session and, where
    // the session is bound, carries the key's proof (checked, not spent: the route checks it again).
    bool admitsLargeBody(const ServiceRequest& head);

    void addOverride(const QByteArray& method, const QByteArray& path, ResponseOverride override);
    void clearOverrides();
    // Where delays of overrides wait; the default is a Qt single-shot timer.
    void setDelayRunner(DelayRunner runner) { m_delay = std::move(runner); }

    QByteArray registerAppleCode();

private:
    using Handler = std::function<ServiceResponse(const ServiceRequest&)>;
    ServiceResponse route(const ServiceRequest& request);
    void ensureAccount();
    void ensureUpdateFeed();
    std::optional<ResponseOverride> takeOverride(const QByteArray& method, const QByteArray& path);
    bool hasOwnHost(const ServiceRequest& request) const;

    ServiceContext m_context;
    SessionEndpoints m_sessions;
    AuthorizeEndpoints m_authorize;
    IngestEndpoints m_ingest;
    DiagnosticsEndpoint m_diagnostics;
    LocalKeyGate m_localKey;
    QHash<QByteArray, QHash<QByteArray, Handler>> m_routes; // path -> method -> handler
    QHash<QByteArray, QList<ResponseOverride>> m_overrides; // "METHOD path" -> pending overrides
    DelayRunner m_delay;
};

} // namespace identity
