#include "Platform/NetworkHttpTransport.h"

#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

#include <memory>

namespace platform {

namespace {

QPointer<QNetworkAccessManager> appThreadManager;

void deleteAppThreadManager()
{
    delete appThreadManager.data();
}

QNetworkAccessManager* managerForThisThread()
{
    static thread_local QPointer<QNetworkAccessManager> manager;
    if (manager)
        return manager;
    manager = new QNetworkAccessManager;
    auto* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) {
        // Deleted while the application is still whole: as a child of it, the manager went in ~QObject, after
        // ~QCoreApplication, and its HTTP thread could still deliver an event into the half-destroyed application.
        appThreadManager = manager;
        qAddPostRoutine(deleteAppThreadManager);
    } else {
        // A worker thread's manager goes with its thread (deferred deletes run when a thread finishes).
        QObject::connect(QThread::currentThread(), &QThread::finished, manager.data(), &QObject::deleteLater,
                         Qt::DirectConnection);
    }
    return manager;
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
};

// Collects the body as it arrives and abandons the reply once it passes the limit.
struct BodyCollector {
    QByteArray body;
    bool tooLarge = false;

    void take(QNetworkReply* reply, qint64 limit)
    {
        if (tooLarge || !reply->isOpen())
            return;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > limit || body.size() + reply->bytesAvailable() > limit) {
            tooLarge = true;
            reply->abort();
            return;
        }
        body.append(reply->readAll());
    }
};

// Once a status line came, Qt still sets an error for 4xx and 5xx (400 even as a "protocol" error): those are
// replies. Only network and proxy errors, or a reply Qt could not parse, mean the answer did not arrive whole.
bool brokeOffAfterStatus(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

HttpHeaderList replyHeaders(const QNetworkReply& reply)
{
    HttpHeaderList headers;
    for (const auto& [name, value] : reply.rawHeaderPairs())
        headers.append({name, value});
    return headers;
}

} // namespace

QCoro::Task<HttpReply> NetworkHttpTransport::send(HttpRequest request, CancelToken cancel)
{
    if (cancel.isCancelled())
        throw TransportError::ofTransport(TransportError::cancelled);
    // Only HTTP: QNetworkAccessManager would also read file: and data: URLs.
    const QString scheme = request.url.scheme();
    if (scheme != u"https" && scheme != u"http")
        throw TransportError::ofTransport(TransportError::notStarted);

    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        managerForThisThread()->sendCustomRequest(networkRequest, request.method, request.body));
    if (!reply)
        throw TransportError::ofTransport(TransportError::notStarted);

    auto body = std::make_shared<BodyCollector>();
    const qint64 limit = request.maxReplyBytes;
    QNetworkReply* raw = reply.get();
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, body, limit] { body->take(raw, limit); });
    QObject::connect(raw, &QIODevice::readyRead, raw, [raw, body, limit] { body->take(raw, limit); });

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const auto subscription = cancel.onCancel([raw, cancelled] {
        *cancelled = true;
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    });

    if (!raw->isFinished())
        co_await raw;
    body->take(raw, limit);

    if (*cancelled || cancel.isCancelled())
        throw TransportError::ofTransport(TransportError::cancelled);
    if (body->tooLarge)
        throw TransportError::ofTransport(TransportError::replyTooLarge);

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = raw->error();
    // Qt's transfer timeout aborts the reply, which Qt reports as a cancellation nobody asked for.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw TransportError::ofTransport(TransportError::timedOut);
    if (!status.isValid()) {
        throw TransportError::ofNetwork(error == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError
                                                                         : error);
    }
    if (brokeOffAfterStatus(error))
        throw TransportError::ofNetwork(error); // headers came, then the body broke off

    co_return HttpReply {status.toInt(), replyHeaders(*raw), std::move(body->body), request.url};
}

} // namespace platform
