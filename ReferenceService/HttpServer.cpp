#include "ReferenceService/HttpServer.h"

#include "ReferenceService/HttpConnection.h"
#include "ReferenceService/Replies.h"

namespace identity {

HttpServer::HttpServer(IdentityCore& core, ServerLimits limits, QObject* parent)
    : QObject(parent)
    , m_core(core)
    , m_limits(limits)
{
    m_server.setMaxPendingConnections(m_limits.maxConnections);
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::acceptPending);
}

HttpServer::~HttpServer()
{
    const auto connections = m_connections + m_forgotten;
    m_connections.clear();
    m_forgotten.clear();
    qDeleteAll(connections);
}

bool HttpServer::listen(quint16 port, QString* error)
{
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = m_server.errorString();
        return false;
    }
    m_core.setOrigin("http://127.0.0.1:" + QByteArray::number(m_server.serverPort()));
    return true;
}

void HttpServer::acceptPending()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_connections.size() >= m_limits.maxConnections) {
            socket->write(HttpConnection::serialize(errorReply(503, QStringLiteral("too_many_connections")), false));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        m_connections.insert(new HttpConnection(*this, socket));
    }
}

void HttpServer::forget(HttpConnection* connection)
{
    if (!m_connections.remove(connection))
        return;
    // Its large-body place is free at once, and the connection goes with the server at the latest: its deferred
    // delete may come after the server's end (a client that hung up just before the service stopped).
    connection->releaseLargeBody();
    m_forgotten.insert(connection);
    connect(connection, &QObject::destroyed, this, [this, connection] { m_forgotten.remove(connection); });
    connection->deleteLater();
}

} // namespace identity
