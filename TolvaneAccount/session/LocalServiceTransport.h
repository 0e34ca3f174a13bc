#pragma once

#include "Platform/HttpTransport.h"

#include <functional>
#include <memory>
#include <string>

namespace tolvane {

// The transport every client of the app's services sends through. Requests to https or to anything but this
// computer pass unchanged. A request to 127.0.0.1 on a port for which a service of this user stands in (another
// program holds it; Platform/LocalServiceKey.h) goes to the port that service bound. Before anything goes to a
// service on loopback, the service must prove it holds this user's key for the port dialled:
// "GET /healthz?nonce=<32 random bytes in hex>" must answer JSON whose "proof" names that port. Only then does the
// request go, carrying its own proof of the key (Vostrand-Local-Proof: time, nonce, HMAC over port, method and
// path); the key itself never leaves this computer's files. A service that cannot prove itself (another program or
// user on the port, a relay to another port, a stale or unsafe key file) gets nothing: the request fails with
// TransportError::unprovenService, as an unreachable service.
//
// A proof holds for an origin while the key file holds the same key and a running service holds its lock (so one
// that died, even by SIGKILL, is not trusted in its successor on the port), and until a request to that origin
// fails without an answer or forgetProofs() is called (the starter does when its service ends). Proofs are shared by
// every instance, so the error telemetry's thread and the GUI thread prove once; send() may run on any thread with
// an event loop.
class LocalServiceTransport final : public platform::HttpTransport {
public:
    LocalServiceTransport(std::shared_ptr<platform::HttpTransport> inner, std::string keyFolder);

    // Over the network, with the user's key folder.
    static std::shared_ptr<platform::HttpTransport> standard();

    QCoro::Task<platform::HttpReply> send(platform::HttpRequest request, platform::CancelToken cancel = {}) override;

    // Forgets every proof (the service the app started ended; tests that restart a service on one port).
    static void forgetProofs();
    // Called, on the sending thread, with the URL of a request that found no proven service; one listener per
    // process (the app's starter, which makes the service ready again), none to stop.
    static void setUnprovenListener(std::function<void(const QUrl&)> listener);
    static bool hasUnprovenListener();

private:
    QCoro::Task<void> prove(QUrl origin, QByteArray key, std::chrono::milliseconds timeout,
                            platform::CancelToken cancel);

    std::shared_ptr<platform::HttpTransport> m_inner;
    std::string m_keyFolder;
};

} // namespace tolvane
