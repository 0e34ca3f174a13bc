#include "TolvaneAccount/session/LocalServiceTransport.h"

#include "Platform/LocalServiceKey.h"
#include "Platform/NetworkHttpTransport.h"
#include "Platform/TransportError.h"
#include "TolvaneAccount/session/SecureRandom.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace tolvane {

namespace LocalServiceKey = platform::LocalServiceKey;
using platform::TransportError;

namespace {

// The challenge waits no longer than the request would, and never longer than this.
constexpr std::chrono::milliseconds proofTimeout {10'000};

// "<key file>\n<origin>" -> the key the service at that origin proved it holds.
std::mutex proofsLock;
QHash<QString, QByteArray>& proofs()
{
    static QHash<QString, QByteArray> proven;
    return proven;
}

QString proofSlot(const std::string& keyFile, const QUrl& origin)
{
    return QString::fromStdString(keyFile) + QLatin1Char('\n') + origin.toString();
}

bool isProven(const QString& slot, const QByteArray& key)
{
    const std::lock_guard lock(proofsLock);
    return proofs().value(slot) == key;
}

void setProven(const QString& slot, const QByteArray& key)
{
    const std::lock_guard lock(proofsLock);
    if (key.isEmpty())
        proofs().remove(slot);
    else
        proofs().insert(slot, key);
}

QUrl originOf(const QUrl& url)
{
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

} // namespace

LocalServiceTransport::LocalServiceTransport(std::shared_ptr<platform::HttpTransport> inner, std::string keyFile)
    : m_inner(std::move(inner))
    , m_keyFile(std::move(keyFile))
{
}

std::shared_ptr<platform::HttpTransport> LocalServiceTransport::standard()
{
    return std::make_shared<LocalServiceTransport>(std::make_shared<platform::NetworkHttpTransport>(),
                                                   LocalServiceKey::defaultKeyFile());
}

void LocalServiceTransport::forgetProofs()
{
    const std::lock_guard lock(proofsLock);
    proofs().clear();
}

QCoro::Task<void> LocalServiceTransport::prove(QUrl origin, QByteArray key, std::chrono::milliseconds timeout,
                                               platform::CancelToken cancel)
{
    const QByteArray nonce = SecureRandom::bytes(LocalServiceKey::keyBytes).toHex();
    platform::HttpRequest challenge;
    challenge.url = origin;
    challenge.url.setPath(QStringLiteral("/healthz"));
    challenge.url.setQuery(QStringLiteral("nonce=") + QString::fromLatin1(nonce));
    challenge.timeout = timeout.count() > 0 && timeout < proofTimeout ? timeout : proofTimeout;
    challenge.maxReplyBytes = 4096;
    auto sending = m_inner->send(std::move(challenge), cancel);
    const platform::HttpReply reply = co_await sending;
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    const QByteArray proof = body.value(QLatin1String("proof")).toString().toLatin1();
    if (!reply.isSuccess() || !LocalServiceKey::equalHex(proof, LocalServiceKey::proof(key, nonce)))
        throw TransportError::ofTransport(TransportError::unprovenService);
}

QCoro::Task<platform::HttpReply> LocalServiceTransport::send(platform::HttpRequest request,
                                                             platform::CancelToken cancel)
{
    if (!LocalServiceKey::isLoopback(request.url)) {
        auto sending = m_inner->send(std::move(request), cancel);
        co_return co_await sending;
    }
    const LocalServiceKey::ReadResult key = LocalServiceKey::read(m_keyFile);
    if (!key.ok())
        throw TransportError::ofTransport(TransportError::unprovenService);
    const QUrl origin = originOf(request.url);
    const QString slot = proofSlot(m_keyFile, origin);
    if (!isProven(slot, key.key)) {
        try {
            auto proving = prove(origin, key.key, request.timeout, cancel);
            co_await proving;
        } catch (const TransportError& error) {
            // A service that never answers or is not there reads as unreachable all the same.
            throw error.is(TransportError::cancelled) ? error
                                                      : TransportError::ofTransport(TransportError::unprovenService);
        }
        setProven(slot, key.key);
    }
    request.setHeader(LocalServiceKey::headerName, key.key.toHex());
    try {
        auto sending = m_inner->send(std::move(request), cancel);
        co_return co_await sending;
    } catch (const TransportError&) {
        setProven(slot, {});
        throw;
    }
}

} // namespace tolvane
