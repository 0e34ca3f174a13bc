#pragma once

#include "Vostrand/diagnostics/DiagnosticFileSink.h"
#include "Vostrand/diagnostics/DiagnosticLogEntry.h"
#include "Vostrand/diagnostics/DiagnosticVerboseWindow.h"
#include "Vostrand/diagnostics/LogLevel.h"

#include "Platform/Clock.h"
#include "TolvaneAccount/session/TolvaneLogLevel.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vostrand {

// The application's one logger. log() drops a record below the threshold, redacts the message, keeps the record in
// a ring of the newest 200, hands it to the file sink, mirrors it to the system log and forwards "warn" and "error"
// to the error observer.
//
// Threads: every member may be called from any thread. Three locks, never held together and never across the sink,
// the system log or the observer: the verbose window's, the ring's and the observer slot's (which also counts the
// observer's calls under way).
class DiagnosticLog final {
public:
    // Receives warnings and errors: the level, the redacted message as the event, the fields ("category") and no
    // specId. Runs on the logging thread; it must not log itself.
    using ErrorObserver = std::function<void(tolvane::TolvaneLogLevel level, const QString& event,
                                             const QMap<QString, QString>& fields,
                                             const std::optional<QString>& specId)>;

    enum class SystemLog { mirror, off };

    static constexpr std::size_t ringCapacity = 200;
    // What exit() waits for queued lines to reach the file: the quit's watchdog counts it (the shell holds it to the
    // quit's log flush allowance).
    static constexpr std::chrono::milliseconds kExitFlushWait {200};

    // The process-wide log, created on first use with the default log folder and the system clock; never destroyed.
    static DiagnosticLog& shared();

    DiagnosticLog(const QString& folder, const platform::Clock& clock, SystemLog systemLog);
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // Never fails. The level is the caller's text; unknown texts rank as info and are kept as given.
    void log(const QString& level, const QString& category, const QString& message);
    void log(LogLevel level, const QString& category, const QString& message);

    // An independent copy of the ring, oldest first.
    std::vector<DiagnosticLogEntry> snapshot() const;

    DiagnosticFileSink& fileSink() { return m_fileSink; }
    // Empties the ring and deletes both log files (the sink follows the path and starts a new file with its next
    // line). Waits up to a second for queued lines first.
    void clear();

    // The verbose switch: on lowers the threshold to debug for at most 24 hours.
    void setVerboseEnabled(bool on) { m_verbose.setEnabled(on); }
    bool isVerboseEnabled() { return m_verbose.isEnabled(); }

    // Until an observer is set, warnings and errors are forwarded nowhere. An empty function clears it, and then
    // returns once no call of an observer is under way on any thread: from then on the log touches nothing the old
    // one reached (error telemetry's statics, which exit() destroys). Not from inside an observer.
    void setErrorObserver(ErrorObserver observer);

private:
    void forward(const QString& level, const QString& category, const QString& redacted);

    const platform::Clock& m_clock;
    const SystemLog m_systemLog;
    DiagnosticVerboseWindow m_verbose;

    mutable std::mutex m_ringLock;
    std::vector<DiagnosticLogEntry> m_ring;

    DiagnosticFileSink m_fileSink;

    std::mutex m_observerLock;
    std::condition_variable m_observerIdle;
    std::shared_ptr<const ErrorObserver> m_observer;
    int m_observerCalls = 0; // under way, on any thread

};

} // namespace vostrand
