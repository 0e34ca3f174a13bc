#pragma once

#include "Platform/HttpTransport.h"
#include "ReferenceService/HttpServer.h"
#include "ReferenceService/ServiceContext.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace testsupport {

// vostrand-identity on 127.0.0.1 (a free port) in a thread of its own, over a temporary data folder and the real
// clock, so a test can talk to it with blocking sockets or with Qt's network classes on its own thread. The store,
// core and server live and die on that thread. Its local key is written to a key file of its own (not the user's),
// which transport() proves the service against, as the app does.
class ReferenceServiceThread {
public:
    explicit ReferenceServiceThread(identity::ServerLimits limits = {}, identity::ServiceOptions options = {});
    ~ReferenceServiceThread();

    quint16 port() const { return m_port; }
    QByteArray origin() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    QString dataFolder() const { return m_folder.path(); }
    // The service's local key in hex, the private folder of its key file, and that file (held locked while the
    // service runs).
    QByteArray keyHex() const { return m_keyHex; }
    std::string keyFolder() const;
    std::string keyFile() const;
    // A Vostrand-Local-Proof value for one request, made now.
    QByteArray localProof(const QByteArray& method, const QByteArray& path) const;
    // Real sockets, with the client's proof of this service and its key on every request.
    std::shared_ptr<platform::HttpTransport> transport() const;
    // Runs `work` on the service's thread with its core and waits for it (e.g. to register an Apple code).
    void onServiceThread(const std::function<void(identity::IdentityCore&)>& work);

private:
    struct Running;
    void runBlocking(const std::function<void()>& work);

    QTemporaryDir m_folder;
    QTemporaryDir m_keyFolder;
    QByteArray m_keyHex;
    int m_keyLock = -1;
    QThread m_thread;
    QObject m_anchor; // lives on m_thread: what work is queued to
    std::unique_ptr<Running> m_running;
    quint16 m_port = 0;
    std::mutex m_handOver; // see runBlocking()
};

} // namespace testsupport
