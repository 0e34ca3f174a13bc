/*
 * Passes requests to an inner transport and, for loopback targets, first makes sure that the
 * service holds the expected key. send() settles the port, reads the key for it, lets prove()
 * challenge the service unless that key is already recorded for the origin, then adds its own
 * proof header and sends. The recorded proofs and the listener are process-wide and share one
 * mutex, which is not held across a co_await or while the listener runs.
 */
#include "TolvaneAccount/session/LocalServiceTransport.h"

#include "Platform/Clock.h"
#include "Platform/LocalServiceKey.h"
#include "Platform/NetworkHttpTransport.h"
#include "Platform/SameBytes.h"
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

// "<key folder>\n<origin>" -> the key the service at that origin proved it holds.
std::mutex proofsLock;
// Built on first use. The reference is unguarded, so callers hold proofsLock for as long as they
// use it.
QHash<QString, QByteArray>& proofs()
{
    static QHash<QString, QByteArray> proven;
    return proven;
}
std::function<void(const QUrl&)>& unprovenListener()
{
    static std::function<void(const QUrl&)> listener;
    return listener;
}

QString proofSlot(const std::string& keyFolder, const QUrl& origin)
{
    return QString::fromStdString(keyFolder) + QLatin1Char('\n') + origin.toString();
}

bool isProven(const QString& slot, const QByteArray& key)
{
    const std::lock_guard lock(proofsLock);
    // A slot without an entry gives an empty array, so it does not match a non-empty key.
    return proofs().value(slot) == key;
}

void setProven(const QString& slot, const QByteArray& key)
{
    const std::lock_guard lock(proofsLock);
    // An empty key stands for "forget this slot".
    if (key.isEmpty())
        proofs().remove(slot);
    else
        proofs().insert(slot, key);
}

[[noreturn]] void refuseUnproven(const QString& slot, const QUrl& url)
{
    setProven(slot, {});
    std::function<void(const QUrl&)> listener;
    {
        // The listener is copied under the lock and called after its release: it may call
        // forgetProofs(), which takes the same non-recursive mutex and would deadlock.
        const std::lock_guard lock(proofsLock);
        listener = unprovenListener();
    }
    if (listener)
        listener(url);
    throw TransportError::ofTransport(TransportError::unprovenService);
}

// Leaves out path, query and user info, so all requests to one scheme, host and port share a
// proof.
QUrl originOf(const QUrl& url)
{
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

quint16 portOf(const QUrl& url)
{
    return static_cast<quint16>(url.port(url.scheme() == u"https" ? 443 : 80));
}

} // namespace

LocalServiceTransport::LocalServiceTransport(std::shared_ptr<platform::HttpTransport> inner, std::string keyFolder)
    : m_inner(std::move(inner))
    , m_keyFolder(std::move(keyFolder))
{
}

std::shared_ptr<platform::HttpTransport> LocalServiceTransport::standard()
{
    return std::make_shared<LocalServiceTransport>(std::make_shared<platform::NetworkHttpTransport>(),
                                                   LocalServiceKey::defaultFolder());
}

void LocalServiceTransport::forgetProofs()
{
    const std::lock_guard lock(proofsLock);
    proofs().clear();
}

void LocalServiceTransport::setUnprovenListener(std::function<void(const QUrl&)> listener)
{
    const std::lock_guard lock(proofsLock);
    unprovenListener() = std::move(listener);
}

bool LocalServiceTransport::hasUnprovenListener()
{
    const std::lock_guard lock(proofsLock);
    return bool(unprovenListener());
}

QCoro::Task<void> LocalServiceTransport::prove(QUrl origin, QByteArray key, std::chrono::milliseconds timeout,
                                               platform::CancelToken cancel)
{
    // A fresh nonce for each challenge, so the answer to an earlier one does not fit.
    const QByteArray nonce = SecureRandom::bytes(LocalServiceKey::keyBytes).toHex();
    platform::HttpRequest challenge;
    challenge.url = origin;
    challenge.url.setPath(QStringLiteral("/healthz"));
    challenge.url.setQuery(QStringLiteral("nonce=") + QString::fromLatin1(nonce));
    // A timeout of zero or less counts as none: 0 gives 10 s, 3 s stays 3 s, 30 s is cut to 10 s.
    challenge.timeout = timeout.count() > 0 && timeout < proofTimeout ? timeout : proofTimeout;
    challenge.maxReplyBytes = 4096;
    auto sending = m_inner->send(std::move(challenge), cancel);
    const platform::HttpReply reply = co_await sending;
    // A body that is not a JSON object, or has no string under "proof", raises no error here; it
    // leaves the proof empty for the comparison below.
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    const QByteArray proof = body.value(QLatin1String("proof")).toString().toLatin1();
    // The proof must name the port dialled: a relay to a service of this user on another port fails here.
    const QByteArray expected = LocalServiceKey::proof(key, LocalServiceKey::authorityOf(origin.host(), portOf(origin)),
                                                       nonce);
    if (!reply.isSuccess() || !platform::sameBytes(proof, expected))
        throw TransportError::ofTransport(TransportError::unprovenService);
}

QCoro::Task<platform::HttpReply> LocalServiceTransport::send(platform::HttpRequest request,
                                                             platform::CancelToken cancel)
{
    if (!LocalServiceKey::isLoopback(request.url)) {
        auto sending = m_inner->send(std::move(request), cancel);
        co_return co_await sending;
    }
    // Must come before port, origin and slot are taken, since the key file, the proof and the
    // challenge all have to refer to the port really dialled. Other loopback names keep their
    // port.
    if (request.url.host() == u"127.0.0.1") {
        if (const auto standIn = LocalServiceKey::readRoute(LocalServiceKey::routeFileIn(m_keyFolder,
                                                                                          portOf(request.url))))
            request.url.setPort(*standIn);
    }
    const quint16 port = portOf(request.url);
    const QUrl origin = originOf(request.url);
    const QString slot = proofSlot(m_keyFolder, origin);
    const LocalServiceKey::ReadResult key = LocalServiceKey::read(LocalServiceKey::keyFileIn(m_keyFolder, port));
    // Without a usable key nothing is sent, not even the challenge.
    if (!key.ok())
        refuseUnproven(slot, request.url);
    if (!isProven(slot, key.key)) {
        try {
            auto proving = prove(origin, key.key, request.timeout, cancel);
            co_await proving;
        } catch (const TransportError& error) {
            // A service that never answers or is not there reads as unreachable all the same.
            if (error.is(TransportError::cancelled))
                throw;
            // Also reached when prove() itself rejects the answer. A cancellation was rethrown
            // above, so it neither clears the slot nor calls the listener.
            refuseUnproven(slot, request.url);
        }
        setProven(slot, key.key);
    }
    QByteArray path = request.url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    const qint64 now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::system().now().time_since_epoch()).count();
    request.setHeader(LocalServiceKey::proofHeaderName,
                      LocalServiceKey::requestProof(key.key, LocalServiceKey::authorityOf(origin.host(), port),
                                                    request.method, path, now,
                                                    SecureRandom::bytes(LocalServiceKey::keyBytes).toHex()));
    try {
        auto sending = m_inner->send(std::move(request), cancel);
        co_return co_await sending;
    } catch (const TransportError&) {
        // Any transport error, a cancellation included, drops the proof, so the next request
        // challenges the service again. A reply that comes back keeps it, whatever its status.
        setProven(slot, {});
        throw;
    }
}

} // namespace tolvane
