/*
 * Fetches the region answer and hands it to the consent object, which keeps it. probe() builds the
 * URL, awaits the reply and passes the body to parseAnswer(); only a well-formed Boolean reaches
 * storeRegionAnswer(). A false result may therefore mean either a stored "not EU" or a failure
 * that stored nothing.
 */
#include "TolvaneAccount/telemetry/GeoProbeClient.h"

#include "Platform/UrlJoin.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tolvane {

const QString& GeoProbeClient::userDefaultsKey()
{
    return ErrorTelemetryConsent::Keys::resolvedIsEU;
}

std::optional<bool> GeoProbeClient::cachedIsEU(const ErrorTelemetryConsent& consent)
{
    return consent.cachedIsEU();
}

std::optional<bool> GeoProbeClient::parseAnswer(const QByteArray& body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue eu = document.object().value(QLatin1String("eu"));
    // A missing member is undefined, not a Boolean, so it gives none, as do 1 and "true".
    if (!eu.isBool())
        return std::nullopt;
    return eu.toBool();
}

// The coroutine holds `transport` and `consent` by reference across the wait, so both must outlive
// the task; `baseUrl` is its own copy.
QCoro::Task<bool> GeoProbeClient::probe(platform::HttpTransport& transport, QUrl baseUrl,
                                        ErrorTelemetryConsent& consent)
{
    platform::HttpRequest request;
    request.url = platform::joinUrl(baseUrl, u"api/geo");
    if (request.url.isEmpty())
        co_return false;
    request.maxReplyBytes = maxReplyBytes;
    std::optional<bool> answer;
    try {
        auto sending = transport.send(std::move(request));
        const platform::HttpReply reply = co_await sending;
        // The transport enforces the cap; a transport that does not still gets no say beyond it.
        if (reply.body.size() <= maxReplyBytes)
            answer = parseAnswer(reply.body);
    } catch (...) {
        co_return false;
    }
    if (!answer)
        co_return false;
    consent.storeRegionAnswer(*answer);
    co_return *answer;
}

} // namespace tolvane
