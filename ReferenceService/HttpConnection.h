#pragma once

#include "ReferenceService/HttpServer.h"
#include "ReferenceService/ServiceMessage.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace identity {

// One client connection: parses requests with the server's limits, hands each to the core and writes the answers.
// Refusals at the HTTP layer (400, 408, 411, 413, 431) close the connection, since what follows cannot be trusted.
// A body over the open size is read only after its head authenticates, and only a few at once (401, 503, closed
// before the body is read).
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(HttpServer& server, QTcpSocket* socket);
    ~HttpConnection() override;

    static QByteArray reasonPhrase(int status);
    static QByteArray serialize(const ServiceResponse& response, bool keepAlive);

private:
    void readMore();
    void processBuffer();
    // Parses the head in m_buffer; false when more bytes are needed. A refusal is sent from inside.
    bool parseHead();
    void finishRequest();
    void answer(const std::optional<ServiceResponse>& response);
    void refuse(int status, const char* code);
    void close();
    // Takes one of the server's large-body places; false (a refusal sent) when the head may not send one.
    bool admitLargeBody();
    void releaseLargeBody();

    friend class HttpServer;

    HttpServer& m_server;
    QTcpSocket* m_socket;
    QTimer m_deadline;
    QTimer m_idle;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_closing = false;

    bool m_haveHead = false;
    ServiceRequest m_request;
    qint64 m_contentLength = 0;
    bool m_keepAlive = true;
    bool m_holdsLargeBody = false;
};

} // namespace identity
