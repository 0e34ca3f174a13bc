#pragma once

#include "Platform/Clock.h"
#include "Platform/DpopProofSource.h"
#include "TolvaneAccount/telemetry/AnalyticsEmitThrottle.h"
#include "Vostrand/analytics/AnalyticsClient.h"

#include <QFuture>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <chrono>
#include <optional>
#include <vector>

namespace platform {
class HttpTransport;
}
namespace tolvane {
class TolvaneInstallMetrics;
}

namespace vostrand {

class SettingsStore;

struct AnalyticsEvent {
    QString name;
    QVariantMap properties;

    bool operator==(const AnalyticsEvent&) const = default;
};

// The one door through which the application records product events. A tracked event passes the user's opt-out and
// the emit throttle, gets the product prefix and the baseline properties, goes to the analytics client and, for a
// fixed set of names, is mirrored to the identity service.
//
// Properties carry counts, flags, kinds and identifiers only, never free text (no paths, file names, messages or
// e-mail addresses): everything here leaves the machine.
//
// Nothing is captured or sent until the application installs the process-wide state (install()); before that,
// and afterwards too, every call of track() is kept as made in a bounded record (recordedEvents(), for tests).
//
// Threads: GUI thread. track() from another thread is posted to the GUI thread. The secret-store work of the
// install id (seed, read, first-open flag) runs on a worker; events tracked meanwhile wait for it, in order and
// bounded. The throttle and the install metrics have locks of their own; nothing here blocks.
class Analytics {
public:
    // The process-wide state the application hands over at start-up.
    struct Environment {
        SettingsStore* settings = nullptr; // opt-out, device id, first-open time; outlives the installation
        std::shared_ptr<AnalyticsClient> client;
        std::shared_ptr<tolvane::TolvaneInstallMetrics> installMetrics;
        // The install id as the application reads it at launch, before analytics starts. Absent: the device id
        // seeds an empty secret store and the id is read here.
        std::optional<QFuture<QString>> installID;
        std::shared_ptr<platform::HttpTransport> transport; // the mirror's; none = no mirror
        QUrl identityUrl;                                     // the mirror's base; empty = no mirror
        QString projectKey;
        QUrl ingestionUrl; // empty = the client stays off
        const platform::Clock* clock = &platform::Clock::system();
        tolvane::AnalyticsEmitThrottleOptions throttle = tolvane::AnalyticsEmitThrottleOptions::production();
    };

    static constexpr std::size_t kMaxRecorded = 1000;
    // Events waiting for the install id beyond this are dropped.
    static constexpr std::size_t kMaxPending = 1000;
    static constexpr QLatin1String kProductPrefix {"vostrand_"};

    // Replaces the process-wide state. GUI thread; the settings store must outlive it.
    static void install(Environment environment);
    // Drops the state (queued events included); later calls record and send nothing.
    static void uninstall();
    static bool isInstalled();

    static void setup();
    static void track(const QString& name, const QVariantMap& properties = {});
    // Ties later events to a maker account ("ta_…"); anything else changes nothing.
    static void identify(const QString& id);
    static void configureAuthContext(const std::optional<QString>& tolvaneAccountID,
                                     const std::optional<QString>& appSessionToken);
    // Signs the mirror's requests that carry the session token with the session's bound key (the service refuses a
    // bound session's token without its proof). Unset: the token goes alone.
    static void setProofSource(platform::DpopProofSource source);
    static void reset();
    static void setOptedOut(bool out);
    static bool isOptedOut();
    static void emitAppFirstOpenedIfNeeded();
    // "dev_" and a lower-case UUID, kept in the settings; made on first read.
    static QString deviceDistinctID();

    static std::optional<QString> tolvaneAccountID();
    static std::optional<QString> appSessionToken();

    // The mirror's event name: without a leading "vostrand_".
    static QString mirrorName(const QString& name);
    // The captured event name: "$…" and "vostrand_…" as they are, anything else with the product prefix.
    static QString captureName(const QString& name);
    static bool isMirrored(const QString& mirrorName);
    static const QStringList& mirroredEvents();
    // Each value as the JSON wire can hold it: texts, Booleans, signed integers and finite doubles as they are,
    // lists of texts, integers or doubles as lists, times as ISO 8601 UTC texts, anything else as its text.
    static QVariantMap sanitizeForJSON(const QVariantMap& map);

    static std::vector<AnalyticsEvent> recordedEvents();
    static void clearRecordedEvents();
};

} // namespace vostrand
