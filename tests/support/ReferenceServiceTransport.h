#pragma once

#include "Platform/HttpTransport.h"
#include "ReferenceService/IdentityCore.h"

#include <QList>
#include <QObject>

namespace testsupport {

// A Vostrand-Local-Proof for one request to `core`, made now by its clock, as the app's transport makes it.
QByteArray localProof(const identity::IdentityCore& core, const QByteArray& method, const QByteArray& path);

// An HttpTransport that hands each request to the reference service's core in process: no sockets, same answers
// as over loopback (Host taken from the URL, so only the service's own origin is served). A dropped answer is a
// TransportError (remote host closed), a delayed one waits on the core's delay runner, and the cancel token ends
// the wait. Records every request (method, URL, ordered headers, body) as the client sent it; the service also sees
// a local proof header, as from the app's proven transport, unless told not to. Lives on the core's thread.
class ReferenceServiceTransport final : public QObject, public platform::HttpTransport {
    Q_OBJECT
public:
    explicit ReferenceServiceTransport(identity::IdentityCore& core)
        : m_core(core)
    {
    }

    QCoro::Task<platform::HttpReply> send(platform::HttpRequest request, platform::CancelToken cancel = {}) override;

    const QList<platform::HttpRequest>& requests() const { return m_requests; }
    void setSendsLocalKey(bool sends) { m_sendsLocalKey = sends; }

signals:
    void answered();

private:
    identity::IdentityCore& m_core;
    QList<platform::HttpRequest> m_requests;
    bool m_sendsLocalKey = true;
};

} // namespace testsupport
