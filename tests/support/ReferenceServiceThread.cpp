#include "support/ReferenceServiceThread.h"

#include "Platform/Clock.h"
#include "Platform/LocalServiceKey.h"
#include "Platform/NetworkHttpTransport.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "ReferenceService/IdentityCore.h"
#include "ReferenceService/IdentityStore.h"

#include <QMetaObject>

#include <stdexcept>
#include <unistd.h>

namespace testsupport {

struct ReferenceServiceThread::Running {
    identity::IdentityStore store;
    std::unique_ptr<identity::IdentityCore> core;
    std::unique_ptr<identity::HttpServer> server;
};

ReferenceServiceThread::ReferenceServiceThread(identity::ServerLimits limits, identity::ServiceOptions options)
{
    m_anchor.moveToThread(&m_thread);
    m_thread.start();
    QString failure;
    runBlocking([&] {
        m_running = std::make_unique<Running>();
        if (const auto error = m_running->store.open(m_folder.path())) {
            failure = *error;
            return;
        }
        m_running->core = std::make_unique<identity::IdentityCore>(m_running->store, platform::Clock::system(),
                                                                   m_folder.path(), options);
        m_running->server = std::make_unique<identity::HttpServer>(*m_running->core, limits);
        if (!m_running->server->listen(0, &failure))
            return;
        m_port = m_running->server->port();
        m_keyHex = m_running->core->localKey().keyHex();
    });
    if (m_port == 0)
        throw std::runtime_error("reference service did not start: " + failure.toStdString());
    if (const auto problem = platform::LocalServiceKey::write(keyFile(), QByteArray::fromHex(m_keyHex), &m_keyLock))
        throw std::runtime_error("reference service key not written: " + problem->toStdString());
}

std::string ReferenceServiceThread::keyFolder() const
{
    return m_keyFolder.path().toStdString() + "/vostrand-identity";
}

std::string ReferenceServiceThread::keyFile() const
{
    return platform::LocalServiceKey::keyFileIn(keyFolder(), m_port);
}

QByteArray ReferenceServiceThread::localProof(const QByteArray& method, const QByteArray& path) const
{
    const qint64 now =
        std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::system().now().time_since_epoch()).count();
    return platform::LocalServiceKey::requestProof(QByteArray::fromHex(m_keyHex),
                                                   "127.0.0.1:" + QByteArray::number(m_port), method, path, now,
                                                   platform::LocalServiceKey::generate().toHex());
}

std::shared_ptr<platform::HttpTransport> ReferenceServiceThread::transport() const
{
    return std::make_shared<tolvane::LocalServiceTransport>(std::make_shared<platform::NetworkHttpTransport>(),
                                                            keyFolder());
}

ReferenceServiceThread::~ReferenceServiceThread()
{
    const auto owner = QThread::currentThread();
    runBlocking([this, owner] {
        m_running.reset();
        m_anchor.moveToThread(owner);
    });
    m_thread.quit();
    m_thread.wait();
    if (m_keyLock >= 0)
        ::close(m_keyLock);
}

void ReferenceServiceThread::onServiceThread(const std::function<void(identity::IdentityCore&)>& work)
{
    runBlocking([&] { work(*m_running->core); });
}

// Qt orders this thread and the service thread around a blocking queued call with locks inside QtCore, which a
// ThreadSanitizer build cannot see; passing m_handOver before, during and after the call shows it the same order.
void ReferenceServiceThread::runBlocking(const std::function<void()>& work)
{
    m_handOver.lock();
    m_handOver.unlock();
    QMetaObject::invokeMethod(
        &m_anchor,
        [&] {
            const std::lock_guard guard(m_handOver);
            work();
        },
        Qt::BlockingQueuedConnection);
    const std::lock_guard guard(m_handOver);
}

} // namespace testsupport
