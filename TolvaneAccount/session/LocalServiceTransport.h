#pragma once

#include "Platform/HttpTransport.h"

#include <memory>
#include <string>

namespace tolvane {

// The transport every client of the app's services sends through. Requests to https or to anything but this
// computer pass unchanged. Before anything goes to a service on loopback (Platform/LocalServiceKey.h), the service
// must prove it holds this user's key: "GET /healthz?nonce=<32 random bytes in hex>" must answer JSON whose "proof"
// is the nonce's HMAC under the key. Only then, and only to loopback, requests carry the key in the
// Vostrand-Local-Key header. A service that cannot prove itself (another program or user on the port, a stale or
// unsafe key file) gets nothing: the request fails with TransportError::unprovenService, as an unreachable service.
//
// A proof holds for an origin until the key file changes or a request to that origin fails without an answer (the
// service may have gone and another program taken its port). Proofs are shared by every instance, so the error
// telemetry's thread and the GUI thread prove once; send() may run on any thread with an event loop.
class LocalServiceTransport final : public platform::HttpTransport {
public:
    LocalServiceTransport(std::shared_ptr<platform::HttpTransport> inner, std::string keyFile);

    // Over the network, with the user's key file.
    static std::shared_ptr<platform::HttpTransport> standard();

    QCoro::Task<platform::HttpReply> send(platform::HttpRequest request, platform::CancelToken cancel = {}) override;

    // Forgets every proof (tests that restart a service on one port).
    static void forgetProofs();

private:
    QCoro::Task<void> prove(QUrl origin, QByteArray key, std::chrono::milliseconds timeout,
                            platform::CancelToken cancel);

    std::shared_ptr<platform::HttpTransport> m_inner;
    std::string m_keyFile;
};

} // namespace tolvane
