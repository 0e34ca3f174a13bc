#include "Platform/LocalServiceProbe.h"

#include "Platform/LocalServiceKey.h"
#include "Platform/SameBytes.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace platform {

LocalServiceAnswer probeLocalService(const QString& host, quint16 port, const std::string& keyFolder,
                                     LocalServiceProbeLimits limits)
{
    const LocalServiceKey::ReadResult key = LocalServiceKey::read(LocalServiceKey::keyFileIn(keyFolder, port));
    const QByteArray nonce = LocalServiceKey::generate().toHex();
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(static_cast<int>(limits.connect.count())))
        return LocalServiceAnswer::nothingListens;
    if (!key.ok())
        return LocalServiceAnswer::unproven;
    const QByteArray authority = LocalServiceKey::authorityOf(host, port);
    socket.write("GET /healthz?nonce=" + nonce + " HTTP/1.1\r\nHost: " + authority
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    const QDeadlineTimer deadline(limits.answer);
    while (!deadline.hasExpired() && reply.size() < 65536
           && socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
        reply += socket.readAll();
    reply += socket.readAll();
    const qsizetype bodyStart = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 200") || bodyStart < 0)
        return LocalServiceAnswer::unproven;
    const QJsonObject body = QJsonDocument::fromJson(reply.mid(bodyStart + 4)).object();
    const QByteArray proof = body.value(QLatin1String("proof")).toString().toLatin1();
    return platform::sameBytes(proof, LocalServiceKey::proof(key.key, authority, nonce)) ? LocalServiceAnswer::proven
                                                                                         : LocalServiceAnswer::unproven;
}

} // namespace platform
