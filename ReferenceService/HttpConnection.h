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
};

} // namespace identity
