#pragma once

#include "ReferenceService/IdentityCore.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTcpServer>

#include <chrono>
#include <functional>

namespace identity {

class HttpConnection;

// Limits of the HTTP/1.1 front end. Qt 6.4's QHttpServer has none of them, hence this small server of our own.
struct ServerLimits {
    qsizetype maxHeaderBytes = 16 * 1024;                 // request line and headers: 431 beyond
    std::chrono::milliseconds requestDeadline{10'000};    // first byte to complete request: 408 beyond
    std::chrono::milliseconds idleTimeout{5'000};         // quiet keep-alive connections are closed
    int maxConnections = 256;                             // further connections get 503 and are closed
    int maxLargeBodies = 2;                               // bodies over the open size read at once: 503 beyond
};

// Serves the core over HTTP/1.1 with keep-alive on 127.0.0.1 only. Requests of one connection are answered in order;
// a body is never read past its path's limit. Lives on the thread that created it.
class HttpServer : public QObject {
    Q_OBJECT
public:
    HttpServer(IdentityCore& core, ServerLimits limits = {}, QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on 127.0.0.1:port (0: any free port) and sets the core's origin to the bound port.
    bool listen(quint16 port, QString* error);
    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Called with "METHOD /path status" for every answer (never the query, headers or body).
    void setRequestLogger(std::function<void(const QByteArray&)> logger) { m_logger = std::move(logger); }

private:
    void acceptPending();
    void forget(HttpConnection* connection);

    IdentityCore& m_core;
    ServerLimits m_limits;
    QTcpServer m_server;
    QSet<HttpConnection*> m_connections;
    QSet<HttpConnection*> m_forgotten; // closed, their deletion posted
    int m_largeBodies = 0; // connections reading a body over IdentityCore::kOpenBodyBytes
    std::function<void(const QByteArray&)> m_logger;
    friend class HttpConnection;
};

} // namespace identity
