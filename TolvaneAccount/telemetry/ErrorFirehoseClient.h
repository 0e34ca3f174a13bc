#pragma once

#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"
#include "Platform/OneShotTimer.h"
#include "TolvaneAccount/session/TolvaneLogLevel.h"
#include "TolvaneAccount/telemetry/BreadcrumbEntry.h"
#include "TolvaneAccount/telemetry/CoalescedEntry.h"
#include "TolvaneAccount/telemetry/ErrorBatchSender.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;
class QObject;

namespace tolvane {

class ErrorTelemetryConsent;

// Turns the warnings and errors of the diagnostics log into a few aggregated error events and uploads them in
// batches. An observation is scrubbed and fingerprinted, passes a per-fingerprint circuit breaker (101 within 10 s
// silence it for 300 s) and is merged into the current 60-second window's entry of its fingerprint. A window roll,
// the 50th entry, a breaker trip or the 60-second flush move the buffer into the pending queue (the newest 10
// batches); each flush starts an upload of the queue (ErrorBatchSender).
//
// Consent: nothing is recorded while ErrorTelemetryConsent::isEnabled() is false, and nothing leaves the process
// while mayUpload() is false (before the first region answer, batches wait in the queue). Withdrawing consent, or a
// flush that finds it gone, empties the buffer and the queue.
//
// Threads: observe(), observeFromFacade(), configure() and the inspection calls may run on any thread at once. One
// mutex guards the state; observe() reads the consent, scrubs and hashes before taking it, and nothing waits,
// sleeps or sends under it. The flush timer, the uploads and their retry timers live on one upload thread: the
// client's own "error-telemetry" thread after start(), or the thread that calls startFlushLoop() (tests).
// Nothing on these paths logs (the diagnostics log feeds observe(): a log call there would recurse), and observe()
// never throws; only configure() may log, once, outside the lock.
class ErrorFirehoseClient {
public:
    struct Environment {
        const platform::Clock* clock = &platform::Clock::system();
        ErrorTelemetryConsent* consent = nullptr; // the shared consent when null
        // Called on the upload thread: timers and the transport belong to the thread that makes them.
        platform::OneShotTimerFactory timers = platform::systemOneShotTimers();
        std::function<std::shared_ptr<platform::HttpTransport>()> transport;
        std::optional<std::uint64_t> randomSeed; // ids and jitter; a random seed when none
        ErrorBatchSender::Options upload;
    };

    static constexpr std::chrono::seconds coalescingWindow {60};
    static constexpr std::size_t maxBatchSize = 50;
    static constexpr std::int64_t circuitBreakerThreshold = 100;
    static constexpr std::chrono::seconds circuitBreakerWindow {10};
    static constexpr std::chrono::seconds circuitBreakerSilence {300};
    static constexpr std::size_t maxPendingBatches = 10;
    static constexpr std::chrono::seconds flushInterval {60};
    static constexpr std::size_t breakerPruneAbove = 1000;
    static constexpr std::size_t maxTopFrames = 3;
    static constexpr std::size_t maxBreadcrumbs = 10;

    // The process-wide client over the system clock, the shared consent and the network; never destroyed.
    static ErrorFirehoseClient& shared();

    explicit ErrorFirehoseClient(Environment environment);
    ~ErrorFirehoseClient();
    ErrorFirehoseClient(const ErrorFirehoseClient&) = delete;
    ErrorFirehoseClient& operator=(const ErrorFirehoseClient&) = delete;

    // Absent platform or OS version keep the current ones. The daily token is computed from the install id here
    // and again whenever a batch leaves the queue. An empty base URL turns recording off, and so does one that is
    // not secure (TolvaneConfig::isSecureEndpoint), with one warning logged before the lock is taken.
    void configure(const QString& appSlug, const std::optional<QString>& platform, const QString& appVersion,
                   const std::optional<QString>& osVersion, const QString& installId, const QUrl& baseUrl);

    // Starts the upload thread and its 60-second flush loop, once (never after stop()). Returns at once.
    void start();
    // Ends the upload thread, waiting at most `wait`; a thread still busy then is left to the process's end. True
    // when it ended (or never ran).
    bool stop(std::chrono::milliseconds wait);
    // Runs the flush loop on the calling thread, which must run an event loop (or drive the timers by hand).
    void startFlushLoop();

    // Callers pass no free text in frames or breadcrumbs: they are sent as given.
    void observe(const QString& severity, const QString& category, const QString& message,
                 const std::exception* error = nullptr, const std::optional<QString>& specId = std::nullopt,
                 const std::optional<QStringList>& topFrames = std::nullopt,
                 const std::optional<std::vector<BreadcrumbEntry>>& breadcrumbs = std::nullopt) noexcept;
    // Debug and info are ignored; the fields, sorted by key, are appended to the event as "key=value" pairs.
    void observeFromFacade(TolvaneLogLevel level, const QString& event, const QMap<QString, QString>& fields,
                           const std::optional<QString>& specId = std::nullopt) noexcept;

    // One pass of the flush loop: the buffer goes to the queue and an upload of the queue starts (when allowed).
    // On the upload thread.
    void flush();

    // For tests and diagnostics of the client itself.
    std::vector<CoalescedEntry> bufferedEntries() const;
    std::vector<std::vector<CoalescedEntry>> pendingBatches() const;
    std::size_t breakerStateCount() const;
    int runningUploads() const;
    bool uploadThreadRunning() const;

private:
    struct BreakerState {
        std::int64_t countInWindow = 0;
        platform::Clock::TimePoint windowStart;
        std::optional<platform::Clock::TimePoint> silencedUntil;
    };

    void record(const QString& severity, const QString& category, const QString& message,
                const std::exception* error, const std::optional<QString>& specId,
                const std::optional<QStringList>& topFrames,
                const std::optional<std::vector<BreadcrumbEntry>>& breadcrumbs);
    // The caller holds m_lock.
    std::vector<CoalescedEntry> drainBuffer();
    void enqueueBatch(std::vector<CoalescedEntry> entries);
    void pruneBreakers(platform::Clock::TimePoint now);
    ErrorUploadContext snapshot();
    void discardRecorded();
    void armFlushTimer();
    QCoro::Task<> uploadPending();
    ErrorBatchSender& sender();

    const platform::Clock& m_clock;
    ErrorTelemetryConsent& m_consent;
    Environment m_environment;
    int m_consentListener = 0;

    mutable std::mutex m_lock;
    QString m_appSlug = QStringLiteral("unknown");
    QString m_platform = QStringLiteral("linux");
    QString m_appVersion = QStringLiteral("0.0.0");
    QString m_osVersion;
    QString m_installId;
    QString m_dailyToken;
    QUrl m_eventsUrl;
    bool m_configured = false;
    QHash<QString, CoalescedEntry> m_buffer;
    QHash<QString, BreakerState> m_breakers;
    std::size_t m_pruneBreakersAbove = breakerPruneAbove;
    platform::Clock::TimePoint m_windowStart;
    std::deque<std::vector<CoalescedEntry>> m_pending;
    bool m_started = false;
    bool m_stopped = false;
    int m_runningUploads = 0;

    // Upload thread only.
    std::unique_ptr<platform::OneShotTimer> m_flushTimer;
    std::unique_ptr<ErrorBatchSender> m_sender;
    std::shared_ptr<platform::HttpTransport> m_transport;

    QThread* m_thread = nullptr; // under m_lock; never destroyed: see stop()
    QObject* m_threadContext = nullptr;
};

} // namespace tolvane
