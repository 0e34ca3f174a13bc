#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace testsupport {

// Another user's program on a loopback port that passes every byte on to a service of this user on another port
// (naming that port in the Host line, as the service expects), and keeps what clients sent it.
class RelayingImpostor final : public QObject {
public:
    explicit RelayingImpostor(quint16 target)
        : m_target(target)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                auto* upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
                connect(client, &QTcpSocket::readyRead, upstream, [this, client, upstream] {
                    QByteArray bytes = client->readAll();
                    m_heard += bytes;
                    upstream->write(bytes.replace("Host: 127.0.0.1:" + QByteArray::number(port()),
                                                  "Host: 127.0.0.1:" + QByteArray::number(m_target)));
                });
                connect(upstream, &QTcpSocket::readyRead, client,
                        [client, upstream] { client->write(upstream->readAll()); });
                connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
    }
    const QByteArray& heard() const { return m_heard; }

private:
    quint16 m_target;
    QTcpServer m_server;
    QByteArray m_heard;
};

} // namespace testsupport
