/*
 * Blocking helpers that read raw HTTP answers from a socket, so tests can see the exact framing
 * and when a connection closes. Both poll in steps of 100 ms until they succeed or time out, and
 * report failure through their result: a reply that never came has status 0.
 */
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTcpSocket>

namespace identitytest {

struct RawReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool closed = false;
};

// Reads one answer (status line, headers, Content-Length body) from a blocking socket.
inline RawReply readReply(QTcpSocket& socket, int timeoutMs = 5000)
{
    RawReply reply;
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    qsizetype headEnd = -1;
    // Stays -1 without a Content-Length. The size test then passes as soon as the head is
    // complete, and mid() with -1 takes whatever has already arrived.
    qint64 length = -1;
    while (timer.elapsed() < timeoutMs) {
        if (headEnd < 0 && (headEnd = buffer.indexOf("\r\n\r\n")) >= 0) {
            reply.head = buffer.left(headEnd);
            // In "HTTP/1.1 408 ..." the status begins at offset 9, after the version and one
            // space.
            reply.status = reply.head.mid(9, 3).toInt();
            for (const QByteArray& line : reply.head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
        }
        if (headEnd >= 0 && buffer.size() >= headEnd + 4 + length) {
            reply.body = buffer.mid(headEnd + 4, length);
            break;
        }
        // Comes after the parsing, so an answer that arrived just before the close is still
        // returned.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            reply.closed = true;
            break;
        }
        socket.waitForReadyRead(100);
        buffer += socket.readAll();
    }
    return reply;
}

inline bool waitClosed(QTcpSocket& socket, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        // Discards what arrives, so read a wanted answer first.
        socket.readAll();
    }
    return socket.state() != QAbstractSocket::ConnectedState;
}

} // namespace identitytest
