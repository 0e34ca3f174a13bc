#pragma once

#include <QFuture>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace platform {
class KeyValueStore;
}

namespace vostrand {

// Start-up and quit of the error telemetry. configure(): the consent reads the given store, the diagnostics log
// forwards its warnings and errors, and once the install id read at launch has arrived (off the GUI thread) the
// client is configured and its upload thread started. startRegionProbe(): asks once per launch. stop(): the quit's
// telemetry stage: the log forwards nothing more (no line of any thread reaches the client after it returns, so none
// meets the statics exit() destroys), and the upload thread ends, waited for until the quit's deadline; what the
// client still holds is lost, as at any process end.
//
// GUI thread, after the application object exists.
class ErrorTelemetryLaunch {
public:
    struct Settings {
        std::shared_ptr<platform::KeyValueStore> consentStore; // the settings file, read from every logging thread
        QString appVersion;
        QUrl telemetryUrl; // base of "api/error-events"; empty records nothing
        QFuture<QString> installID; // readInstallIDInBackground()
    };

    static void configure(const Settings& settings);
    // `probeUrl` is the base of "api/geo"; empty asks nothing. After configure().
    static void startRegionProbe(const QUrl& probeUrl);
    // True when the upload thread ended by `deadline` (or never ran).
    static bool stop(std::chrono::steady_clock::time_point deadline);
};

} // namespace vostrand
