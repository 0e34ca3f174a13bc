#pragma once

#include "Platform/DpopProofSource.h"
#include "Platform/HttpRequest.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace platform {
class HttpTransport;
}

namespace vostrand {

// The copy of a product event posted to the identity service's "/api/app-events".
//
// The request may carry the application session token, so it is made only for https or plain http to 127.0.0.1 /
// [::1]; any other address (or an empty one) gets no request at all.
class AnalyticsMirror {
public:
    static constexpr std::chrono::milliseconds kTimeout {60'000};

    // None when the address is empty, invalid or not safe for the token. With a token, `proof` (when set) signs the
    // request with the session's bound key.
    static std::optional<platform::HttpRequest> request(const QUrl& identityBase, const QJsonObject& body,
                                                        const std::optional<QString>& appSessionToken,
                                                        const platform::DpopProofSource& proof = {});
    // Sends on the calling thread's event loop and forgets the request: no answer, error or retry is looked at.
    static void post(std::shared_ptr<platform::HttpTransport> transport, platform::HttpRequest request);

    AnalyticsMirror() = delete;
};

} // namespace vostrand
