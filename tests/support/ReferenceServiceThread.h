#pragma once

#include "ReferenceService/HttpServer.h"
#include "ReferenceService/ServiceContext.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace testsupport {

// vostrand-identity on 127.0.0.1 (a free port) in a thread of its own, over a temporary data folder and the real
// clock, so a test can talk to it with blocking sockets or with Qt's network classes on its own thread. The store,
// core and server live and die on that thread.
class ReferenceServiceThread {
public:
    explicit ReferenceServiceThread(identity::ServerLimits limits = {}, identity::ServiceOptions options = {});
    ~ReferenceServiceThread();

    quint16 port() const { return m_port; }
    QByteArray origin() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    QString dataFolder() const { return m_folder.path(); }
    // Runs `work` on the service's thread with its core and waits for it (e.g. to register an Apple code).
    void onServiceThread(const std::function<void(identity::IdentityCore&)>& work);

private:
    struct Running;
    void runBlocking(const std::function<void()>& work);

    QTemporaryDir m_folder;
    QThread m_thread;
    QObject m_anchor; // lives on m_thread: what work is queued to
    std::unique_ptr<Running> m_running;
    quint16 m_port = 0;
    std::mutex m_handOver; // see runBlocking()
};

} // namespace testsupport
