#include "support/ReferenceServiceThread.h"

#include "Platform/Clock.h"
#include "ReferenceService/IdentityCore.h"
#include "ReferenceService/IdentityStore.h"

#include <QMetaObject>

#include <stdexcept>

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
    QMetaObject::invokeMethod(
        &m_anchor,
        [&] {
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
        },
        Qt::BlockingQueuedConnection);
    if (m_port == 0)
        throw std::runtime_error("reference service did not start: " + failure.toStdString());
}

ReferenceServiceThread::~ReferenceServiceThread()
{
    QMetaObject::invokeMethod(
        &m_anchor,
        [this, owner = QThread::currentThread()] {
            m_running.reset();
            m_anchor.moveToThread(owner);
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ReferenceServiceThread::onServiceThread(const std::function<void(identity::IdentityCore&)>& work)
{
    QMetaObject::invokeMethod(
        &m_anchor, [&] { work(*m_running->core); }, Qt::BlockingQueuedConnection);
}

} // namespace testsupport
