/*
 * Answers real socket traffic from a script, one step per complete request. A new connection goes
 * through accept(), which ties its readyRead to read(); that gathers bytes per socket, cuts off
 * whole requests, records them and acts on the front step. The step queue is shared by all
 * connections, so the order in which requests complete decides which answer each gets. Queue a
 * step before its request arrives: a request that finds the queue empty fails the test.
 */
#include "support/LoopbackHttpServer.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// The length of the first complete request in `buffer`, or 0 while it is incomplete.
qsizetype completeRequestLength(const QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    qsizetype bodyLength = 0;
    for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // Header names ignore case, hence the lower-cased copy; 15 is the length of
        // "content-length:".
        if (trimmed.toLower().startsWith("content-length:"))
            bodyLength = trimmed.mid(15).trimmed().toLongLong();
    }
    // The 4 is the blank line that ends the head: a head ending at 40 with Content-Length 5 needs
    // 49 bytes, so 48 buffered bytes still give 0.
    const qsizetype total = headEnd + 4 + bodyLength;
    return buffer.size() >= total ? total : 0;
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "loopback server cannot listen: " << m_server.errorString().toStdString();
}

QByteArray LoopbackHttpServer::response(int status, const QByteArray& body, const platform::HttpHeaderList& headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LoopbackHttpServer::enqueueResponse(int status, const QByteArray& body, const platform::HttpHeaderList& headers)
{
    enqueue({Step::Kind::respond, response(status, body, headers)});
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Only a greet at the front is used up here; with another kind in front, the connection
        // waits for a request.
        if (!m_steps.empty() && m_steps.front().kind == Step::Kind::greet) {
            socket->write(m_steps.front().bytes);
            socket->disconnectFromHost();
            m_steps.pop_front();
        }
    }
}

void LoopbackHttpServer::read(QTcpSocket* socket)
{
    // A request may arrive in several reads, so the unfinished rest travels with its socket as a
    // property.
    auto buffer = socket->property("buffer").toByteArray() + socket->readAll();
    while (const qsizetype length = completeRequestLength(buffer)) {
        m_requests.append(buffer.left(length));
        buffer.remove(0, length);
        if (m_steps.empty()) {
            ADD_FAILURE() << "unscripted request to the loopback server";
            socket->abort();
            return;
        }
        const Step step = std::move(m_steps.front());
        m_steps.pop_front();
        switch (step.kind) {
        case Step::Kind::respond:
        case Step::Kind::greet:
            socket->write(step.bytes);
            socket->disconnectFromHost();
            return;
        // Leaves the connection open and goes on with the loop, so a further request already
        // buffered takes the next step.
        case Step::Kind::silent:
            break;
        case Step::Kind::drop:
            socket->abort();
            return;
        }
    }
    socket->setProperty("buffer", buffer);
}

} // namespace testsupport
