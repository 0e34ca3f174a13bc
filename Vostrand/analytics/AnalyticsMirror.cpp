/*
 * Builds and sends the identity service's copy of an event in two separate steps. request() checks
 * the address first and only then adds the token, its proof and the JSON body; post() hands the
 * finished request to a detached coroutine. A caller has to check the optional between the two,
 * since a refused address yields no request.
 */
#include "Vostrand/analytics/AnalyticsMirror.h"

#include "Platform/HttpTransport.h"
#include "Platform/UrlJoin.h"
#include "TolvaneAccount/session/TolvaneConfig.h"

#include <QJsonDocument>

namespace vostrand {

namespace {

// Takes both arguments by value because the coroutine can outlive its caller: post() drops the
// returned task, and the send goes on without it.
QCoro::Task<> send(std::shared_ptr<platform::HttpTransport> transport, platform::HttpRequest request)
{
    try {
        co_await transport->send(std::move(request));
    } catch (...) {
        // Telemetry never fails its caller; a lost copy is not retried.
    }
}

} // namespace

std::optional<platform::HttpRequest> AnalyticsMirror::request(const QUrl& identityBase, const QJsonObject& body,
                                                              const std::optional<QString>& appSessionToken,
                                                              const platform::DpopProofSource& proof)
{
    const QUrl url = platform::joinUrl(identityBase, u"api/app-events");
    if (!url.isValid() || url.isEmpty() || !tolvane::TolvaneConfig::isSecureEndpoint(url))
        return std::nullopt;
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = kTimeout;
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    if (appSessionToken && !appSessionToken->isEmpty()) {
        request.setHeader("Authorization", "Bearer " + appSessionToken->toUtf8());
        request.setHeader("X-Tolvane-App-Session", appSessionToken->toUtf8());
        if (proof) {
            // The proof is made from this URL and method, so neither may change afterwards. When
            // no proof comes back, the request still goes out with the token headers alone.
            if (const auto signedProof = proof(url, request.method, *appSessionToken))
                request.setHeader("DPoP", *signedProof);
        }
    }
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

void AnalyticsMirror::post(std::shared_ptr<platform::HttpTransport> transport, platform::HttpRequest request)
{
    if (transport)
        send(std::move(transport), std::move(request));
}

} // namespace vostrand
