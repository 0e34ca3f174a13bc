#pragma once

#include "Platform/HttpHeaders.h"

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <deque>

class QTcpSocket;

namespace testsupport {

// A scripted HTTP/1.1 server on 127.0.0.1 (a free port) for tests of real network clients. Each complete request
// (head plus Content-Length body) takes the next step of the script: send raw bytes, say nothing (the client's
// time-out must end it), or drop the connection. A `greet` step answers a new connection at once, before any
// request (for clients that speak first in another protocol, such as TLS). Records every request's raw bytes.
// Lives on the test's thread.
class LoopbackHttpServer final : public QObject {
    Q_OBJECT
public:
    struct Step {
        enum class Kind { respond, silent, drop, greet } kind = Kind::respond;
        QByteArray bytes; // for respond and greet: written as they are, then the connection is closed
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);

    // A complete response with Content-Length and "Connection: close".
    static QByteArray response(int status, const QByteArray& body = {}, const platform::HttpHeaderList& headers = {});

    QUrl url(const QString& path = QStringLiteral("/")) const;
    void enqueue(Step step) { m_steps.push_back(std::move(step)); }
    void enqueueResponse(int status, const QByteArray& body = {}, const platform::HttpHeaderList& headers = {});

    const QList<QByteArray>& requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }

private:
    void accept();
    void read(QTcpSocket* socket);

    QTcpServer m_server;
    std::deque<Step> m_steps;
    QList<QByteArray> m_requests;
    int m_connections = 0;
};

} // namespace testsupport
