#include "Vostrand/diagnostics/ErrorTelemetryLaunch.h"

#include "Platform/EventWait.h"
#include "Platform/JobThread.h"
#include "Platform/OsVersion.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "TolvaneAccount/telemetry/ErrorFirehoseClient.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"
#include "TolvaneAccount/telemetry/GeoProbeClient.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

namespace vostrand {

void ErrorTelemetryLaunch::configure(const Settings& settings)
{
    auto& consent = tolvane::ErrorTelemetryConsent::shared();
    consent.useStore(settings.consentStore);

    DiagnosticLog::shared().setErrorObserver([](tolvane::TolvaneLogLevel level, const QString& event,
                                                const QMap<QString, QString>& fields,
                                                const std::optional<QString>& specId) {
        tolvane::ErrorFirehoseClient::shared().observeFromFacade(level, event, fields, specId);
    });

    // The install id may wait on the Secret Service: never on the GUI thread nor in the thread pool (whose end at
    // quit would wait for it), but on a job thread, which the quit settles before exit() tears down the client.
    platform::JobThread thread("error-telemetry");
    thread.post([settings] {
        QFuture<QString> read = settings.installID;
        read.waitForFinished();
        const QString installId = read.resultCount() > 0 ? read.result() : QString();
        auto& client = tolvane::ErrorFirehoseClient::shared();
        client.configure(QStringLiteral("vostrand"), QStringLiteral("linux"), settings.appVersion,
                         platform::osVersionText(), installId, settings.telemetryUrl);
        client.start();
    });
}

void ErrorTelemetryLaunch::startRegionProbe(const QUrl& probeUrl)
{
    // Runs on by itself; the answer is stored for the consent's default and otherwise not needed.
    static const auto probeTransport = tolvane::LocalServiceTransport::standard();
    auto probing =
        tolvane::GeoProbeClient::probe(*probeTransport, probeUrl, tolvane::ErrorTelemetryConsent::shared());
}

bool ErrorTelemetryLaunch::stop(std::chrono::steady_clock::time_point deadline)
{
    // Nothing recorded from here on could be sent, and a line logged while exit() tears down the telemetry's
    // patterns would run into them.
    DiagnosticLog::shared().setErrorObserver({});
    return tolvane::ErrorFirehoseClient::shared().stop(platform::timeLeft(deadline));
}

} // namespace vostrand
