#pragma once

#include "Platform/HttpTransport.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace tolvane {

class ErrorTelemetryConsent;

// Asks the identity service once per launch whether the user is in the EU ("api/geo", a JSON object with the
// Boolean "eu"), and keeps the answer for the error-report consent default. Any failure answers false and keeps
// the earlier answer; the HTTP status is not examined. An empty base URL asks nothing and answers false.
//
// Threads: probe() runs on the caller's thread, which must run an event loop. Logs nothing.
class GeoProbeClient {
public:
    static constexpr qint64 maxReplyBytes = 64 * 1024;
    static const QString& userDefaultsKey();

    static QCoro::Task<bool> probe(platform::HttpTransport& transport, QUrl baseUrl, ErrorTelemetryConsent& consent);
    static std::optional<bool> cachedIsEU(const ErrorTelemetryConsent& consent);
    // The "eu" member of a reply body; none when the body is not such an object.
    static std::optional<bool> parseAnswer(const QByteArray& body);
};

} // namespace tolvane
