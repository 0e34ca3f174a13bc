/*
 * Takes each accepted record through one path: threshold, redaction, ring, file queue, system log,
 * observer. The stages after the redaction get only the redacted message, while level and category
 * pass through as given. A count of running observer calls lets a caller who clears the observer
 * wait until the old one is no longer in use.
 */
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include "Vostrand/diagnostics/DiagnosticRedaction.h"
#include "Vostrand/diagnostics/SystemLogMirror.h"

#include <cstdlib>
#include <utility>

#include <unistd.h>

namespace vostrand {

DiagnosticLog& DiagnosticLog::shared()
{
    // Leaked on purpose: threads may still log while static objects are destroyed at exit.
    static DiagnosticLog* const instance = [] {
        auto* log = new DiagnosticLog(DiagnosticFileSink::defaultFolder(), platform::Clock::system(), SystemLog::mirror);
        // The log's destructor never runs, so this handler gives queued lines their chance to
        // reach the file on a normal exit.
        std::atexit([] { DiagnosticLog::shared().fileSink().flush(kExitFlushWait); });
        return log;
    }();
    return *instance;
}

DiagnosticLog::DiagnosticLog(const QString& folder, const platform::Clock& clock, SystemLog systemLog)
    : m_clock(clock)
    , m_systemLog(systemLog)
    , m_verbose(clock)
    , m_fileSink(folder)
{
    m_ring.reserve(ringCapacity);
}

void DiagnosticLog::log(LogLevel level, const QString& category, const QString& message)
{
    log(logLevelText(level), category, message);
}

void DiagnosticLog::log(const QString& level, const QString& category, const QString& message)
{
    try {
        m_verbose.checkExpiry();
        // Tested before the redaction, so a dropped record costs no pattern matching.
        if (logLevelFromText(level) < m_verbose.minLevel())
            return;
        const QString redacted = DiagnosticRedaction::redact(message);
        const DiagnosticLogEntry entry{std::chrono::floor<std::chrono::milliseconds>(m_clock.now()), level, category,
                                       redacted};
        {
            std::lock_guard guard(m_ringLock);
            // Makes room for one: at 200 entries, 200 - 200 + 1 = 1 is erased from the front, and
            // the push brings the ring back to 200.
            if (m_ring.size() >= ringCapacity)
                m_ring.erase(m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_ring.size() - ringCapacity + 1));
            m_ring.push_back(entry);
        }
        m_fileSink.append(entry);
        if (m_systemLog == SystemLog::mirror)
            SystemLogMirror::write(level, category, redacted);
        forward(level, category, redacted);
    } catch (...) {
        // Logging never fails its caller.
    }
}

void DiagnosticLog::forward(const QString& level, const QString& category, const QString& redacted)
{
    tolvane::TolvaneLogLevel forwarded;
    if (level == u"warn")
        forwarded = tolvane::TolvaneLogLevel::warning;
    else if (level == u"error")
        forwarded = tolvane::TolvaneLogLevel::error;
    else
        return;
    std::shared_ptr<const ErrorObserver> observer;
    {
        // The copied pointer keeps the function alive if it is replaced during the call. Reading
        // the slot and raising the count under one lock means that a clearing caller either sees
        // this call or prevents it.
        std::lock_guard guard(m_observerLock);
        observer = m_observer;
        if (!observer)
            return;
        ++m_observerCalls;
    }
    // An exception must not skip the decrement below, or a clearing caller would wait forever.
    try {
        (*observer)(forwarded, redacted, {{QStringLiteral("category"), category}}, std::nullopt);
    } catch (...) {
    }
    // This may be the last reference, so it goes before the count falls: the waiting caller must
    // not return while the observer's captures are still to be destroyed.
    observer.reset();
    std::lock_guard guard(m_observerLock);
    if (--m_observerCalls == 0)
        m_observerIdle.notify_all();
}

std::vector<DiagnosticLogEntry> DiagnosticLog::snapshot() const
{
    std::lock_guard guard(m_ringLock);
    return m_ring;
}

void DiagnosticLog::clear()
{
    // Lines queued before the call must not land in a file created after the unlink.
    m_fileSink.flush(std::chrono::seconds(1));
    {
        std::lock_guard guard(m_ringLock);
        m_ring.clear();
    }
    for (const std::string* path : {&m_fileSink.rotatedPath(), &m_fileSink.logPath()})
        if (!path->empty())
            ::unlink(path->c_str());
}

void DiagnosticLog::setErrorObserver(ErrorObserver observer)
{
    auto next = observer ? std::make_shared<const ErrorObserver>(std::move(observer)) : nullptr;
    // Declared before the lock, so it is destroyed after the unlock, and the old observer's
    // destructor never runs under m_observerLock.
    std::shared_ptr<const ErrorObserver> previous;
    std::unique_lock lock(m_observerLock);
    previous = std::exchange(m_observer, std::move(next));
    // Once cleared, no call starts, so the count only falls.
    if (!m_observer)
        m_observerIdle.wait(lock, [this] { return m_observerCalls == 0; });
}

} // namespace vostrand
