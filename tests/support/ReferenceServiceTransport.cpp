#include "support/ReferenceServiceTransport.h"

#include "Platform/LocalServiceKey.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace testsupport {

QByteArray localProof(const identity::IdentityCore& core, const QByteArray& method, const QByteArray& path)
{
    const qint64 now =
        std::chrono::duration_cast<std::chrono::seconds>(core.clock().now().time_since_epoch()).count();
    return platform::LocalServiceKey::requestProof(core.localKey().key(), core.localKey().authority(), method,
                                                   path.isEmpty() ? QByteArray("/") : path, now,
                                                   platform::LocalServiceKey::generate().toHex());
}

using platform::TransportError;

QCoro::Task<platform::HttpReply> ReferenceServiceTransport::send(platform::HttpRequest request,
                                                                  platform::CancelToken cancel)
{
    m_requests.append(request);
    if (cancel.isCancelled())
        throw TransportError::ofTransport(TransportError::cancelled);

    identity::ServiceRequest serviceRequest;
    serviceRequest.method = request.method;
    serviceRequest.target = request.url.path(QUrl::FullyEncoded).toLatin1();
    if (serviceRequest.target.isEmpty())
        serviceRequest.target = "/";
    if (request.url.hasQuery())
        serviceRequest.target += '?' + request.url.query(QUrl::FullyEncoded).toLatin1();
    serviceRequest.headers = request.headers;
    if (!request.header("Host"))
        serviceRequest.headers.prepend({"Host", request.url.authority(QUrl::FullyEncoded).toLatin1()});
    serviceRequest.body = request.body;
    // It stands for the app's proven transport, which adds a proof of the key after the service's own proof.
    if (m_sendsLocalKey && !request.header(platform::LocalServiceKey::proofHeaderName))
        serviceRequest.headers.append({platform::LocalServiceKey::proofHeaderName,
                                       localProof(m_core, request.method, request.url.path(QUrl::FullyEncoded).toLatin1())});

    struct Outcome {
        bool done = false;
        std::optional<identity::ServiceResponse> response;
    };
    auto outcome = std::make_shared<Outcome>();
    QPointer<ReferenceServiceTransport> self(this);
    m_core.handle(serviceRequest, [outcome, self](std::optional<identity::ServiceResponse> response) {
        outcome->response = std::move(response);
        outcome->done = true;
        if (self)
            emit self->answered();
    });
    const auto subscription = cancel.onCancel([self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), &ReferenceServiceTransport::answered, Qt::QueuedConnection);
    });
    // Answers arrive asynchronously, as from the real transport.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (!outcome->done && !cancel.isCancelled())
        co_await qCoro(this, &ReferenceServiceTransport::answered);
    if (cancel.isCancelled())
        throw TransportError::ofTransport(TransportError::cancelled);
    if (!outcome->response)
        throw TransportError::ofNetwork(QNetworkReply::RemoteHostClosedError);

    platform::HttpReply reply;
    reply.status = outcome->response->status;
    reply.headers = outcome->response->headers;
    reply.body = outcome->response->body;
    reply.url = request.url;
    co_return reply;
}

} // namespace testsupport
