/*
 * Collects error observations from many threads and passes them to an upload thread in batches.
 * record() does the costly text work without the lock, then takes it to consult the breaker and
 * merge into the buffer. Full or expired buffers become batches in a bounded queue, which flush()
 * hands to uploadPending(). The queue is the meeting point: observers append to it, and upload
 * coroutines pop from it and may put a failed batch back. Sender, transport and flush timer are
 * created late, on the upload thread.
 */
#include "TolvaneAccount/telemetry/ErrorFirehoseClient.h"

#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "Platform/OsVersion.h"
#include "Platform/UrlJoin.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "TolvaneAccount/telemetry/ErrorScrubbing.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <random>

namespace tolvane {

namespace {

Q_LOGGING_CATEGORY(telemetryLog, "dev.tolvane.account.telemetry")

constexpr QStringView eventsPath = u"api/error-events";

// Copies at most count leading elements. An absent list stays absent, distinct from an empty one.
template <class T>
std::optional<T> firstOf(const std::optional<T>& list, std::size_t count)
{
    if (!list)
        return std::nullopt;
    T head = *list;
    if (static_cast<std::size_t>(head.size()) > count)
        head.resize(static_cast<qsizetype>(count));
    return head;
}

std::optional<std::vector<BreadcrumbEntry>> firstBreadcrumbs(const std::optional<std::vector<BreadcrumbEntry>>& list,
                                                             std::size_t count)
{
    if (!list)
        return std::nullopt;
    return std::vector<BreadcrumbEntry>(list->begin(), list->begin() + std::min(count, list->size()));
}

} // namespace

ErrorFirehoseClient& ErrorFirehoseClient::shared()
{
    // Leaked on purpose: logging threads may observe while the process exits, and no static destructor may join
    // the upload thread.
    static auto* client = new ErrorFirehoseClient(Environment {});
    return *client;
}

// The clock and consent references are taken before environment is moved from, and m_windowStart
// needs m_clock, so the declaration order of these members matters. The clock must not be null,
// and both objects must outlive the client.
ErrorFirehoseClient::ErrorFirehoseClient(Environment environment)
    : m_clock(*environment.clock)
    , m_consent(environment.consent ? *environment.consent : ErrorTelemetryConsent::shared())
    , m_environment(std::move(environment))
    , m_osVersion(platform::osVersionText())
    , m_windowStart(m_clock.now())
{
    // Only the factory is stored here; sender() calls it later, on the upload thread.
    if (!m_environment.transport)
        m_environment.transport = [] { return LocalServiceTransport::standard(); };
    m_consentListener = m_consent.addWithdrawalListener([this] { discardRecorded(); });
}

// The listener captures this, so it must go before the members do. The destructor does not end the
// upload thread, whose flush loop uses this as well: stop() must have ended it first.
ErrorFirehoseClient::~ErrorFirehoseClient()
{
    m_consent.removeWithdrawalListener(m_consentListener);
}

void ErrorFirehoseClient::configure(const QString& appSlug, const std::optional<QString>& platform,
                                    const QString& appVersion, const std::optional<QString>& osVersion,
                                    const QString& installId, const QUrl& baseUrl)
{
    const QString token = ErrorScrubbing::computeDailyToken(installId, ErrorScrubbing::utcDateString(m_clock.now()));
    QUrl eventsUrl = platform::joinUrl(baseUrl, eventsPath);
    if (!eventsUrl.isEmpty() && !TolvaneConfig::isSecureEndpoint(eventsUrl)) {
        // Logged before the lock is taken: the log may feed observe(), which then finds the client off.
        qCWarning(telemetryLog) << "error telemetry off: the endpoint is not secure";
        eventsUrl = QUrl();
    }
    const std::lock_guard guard(m_lock);
    m_appSlug = appSlug;
    if (platform)
        m_platform = *platform;
    m_appVersion = appVersion;
    if (osVersion)
        m_osVersion = *osVersion;
    m_installId = installId;
    m_dailyToken = token;
    m_eventsUrl = eventsUrl;
    // Tells "not configured yet" from "configured without a usable URL". record() accepts events
    // in the first state, under the default slug, and refuses them in the second.
    m_configured = true;
}

void ErrorFirehoseClient::start()
{
    const std::lock_guard guard(m_lock);
    if (m_started || m_stopped)
        return;
    m_started = true;
    // Made and started under the lock so that stop() on another thread sees all of it or none of it; nothing here
    // waits.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("error-telemetry"));
    m_threadContext = new QObject;
    m_threadContext->moveToThread(m_thread);
    // The call is queued for the context object, which already belongs to the new thread, so it
    // runs there once that thread's event loop starts. A direct call would create the flush timer
    // on the caller's thread.
    QMetaObject::invokeMethod(m_threadContext, [this] { startFlushLoop(); }, Qt::QueuedConnection);
    m_thread->start(QThread::LowPriority);
}

bool ErrorFirehoseClient::stop(std::chrono::milliseconds wait)
{
    QThread* thread = nullptr;
    {
        const std::lock_guard guard(m_lock);
        // Set even if no thread exists, so that a later start() does nothing.
        m_stopped = true;
        thread = m_thread;
    }
    if (!thread)
        return true;
    // Waits without m_lock, because a flush on the upload thread may need that lock to finish.
    // There is no final flush: what is still buffered or queued is not sent by this call.
    thread->quit();
    return thread->wait(QDeadlineTimer(wait.count()));
}

void ErrorFirehoseClient::startFlushLoop()
{
    m_flushTimer = m_environment.timers();
    armFlushTimer();
}

// Re-arms a one-shot timer from its own callback, so the next interval begins after flush()
// returns. The first flush comes one interval after the loop starts. flush() does not wait for its
// upload to complete, so slow uploads do not delay the next pass.
void ErrorFirehoseClient::armFlushTimer()
{
    m_flushTimer->start(flushInterval, [this] {
        flush();
        armFlushTimer();
    });
}

void ErrorFirehoseClient::observeFromFacade(TolvaneLogLevel level, const QString& event,
                                            const QMap<QString, QString>& fields,
                                            const std::optional<QString>& specId) noexcept
{
    if (level == TolvaneLogLevel::debug || level == TolvaneLogLevel::info)
        return;
    try {
        const QString severity = level == TolvaneLogLevel::warning ? QStringLiteral("warn") : QStringLiteral("error");
        QString message = event;
        if (!fields.isEmpty()) {
            QStringList pairs;
            // QMap iterates in key order, so equal fields give equal text whatever order they were
            // added in. Event "refresh_failed" with status=503 and class=net becomes
            // "refresh_failed: class=net status=503".
            for (auto it = fields.cbegin(); it != fields.cend(); ++it)
                pairs.append(it.key() + QLatin1Char('=') + it.value());
            message += QStringLiteral(": ") + pairs.join(QLatin1Char(' '));
        }
        // The "class" field wins over "category", and "auth" is used if neither is present.
        const QString category = fields.value(QStringLiteral("class"),
                                              fields.value(QStringLiteral("category"), QStringLiteral("auth")));
        record(severity, category, message, nullptr, specId, std::nullopt, std::nullopt);
    } catch (...) {
    }
}

void ErrorFirehoseClient::observe(const QString& severity, const QString& category, const QString& message,
                                  const std::exception* error, const std::optional<QString>& specId,
                                  const std::optional<QStringList>& topFrames,
                                  const std::optional<std::vector<BreadcrumbEntry>>& breadcrumbs) noexcept
{
    try {
        record(severity, category, message, error, specId, topFrames, breadcrumbs);
    } catch (...) {
    }
}

// Takes the lock twice: briefly to copy the slug and platform, then for the breaker and the merge.
// Everything between works on locals, so a long message does not hold up other threads. May throw;
// both public callers catch, since an exception leaving a noexcept function would end the process.
void ErrorFirehoseClient::record(const QString& severity, const QString& category, const QString& message,
                                 const std::exception* error, const std::optional<QString>& specId,
                                 const std::optional<QStringList>& topFrames,
                                 const std::optional<std::vector<BreadcrumbEntry>>& breadcrumbs)
{
    if (!m_consent.isEnabled())
        return;
    QString slug;
    QString platform;
    {
        const std::lock_guard guard(m_lock);
        if (m_configured && m_eventsUrl.isEmpty())
            return;
        slug = m_appSlug;
        platform = m_platform;
    }
    // Read once, so that the breaker, the window and the entry agree on the time of this event.
    const auto now = m_clock.now();
    std::optional<QString> exceptionType;
    if (error)
        exceptionType = ErrorScrubbing::typeName(*error);
    const QString messageTemplate = ErrorScrubbing::normalizeMessage(message, exceptionType);
    std::optional<QString> frameDigest;
    if (topFrames)
        frameDigest = ErrorScrubbing::computeFrameDigest(*topFrames);
    // Uses the uncut template and a digest of all given frames; the limits below apply to the
    // stored copies only.
    const QString fingerprint =
        ErrorScrubbing::fingerprint(slug, platform, severity, category, messageTemplate, frameDigest);
    // Built before the lock too: only the merge below needs it.
    CoalescedEntry fresh;
    fresh.fingerprint = fingerprint;
    fresh.severity = severity;
    fresh.category = category;
    fresh.specId = specId;
    fresh.messageTemplate = ErrorScrubbing::firstCharacters(messageTemplate, ErrorScrubbing::maxTemplateCharacters);
    fresh.exceptionType = exceptionType;
    fresh.topFrames = firstOf(topFrames, maxTopFrames);
    fresh.frameDigest = frameDigest;
    fresh.firstSeen = now;
    fresh.lastSeen = now;
    fresh.breadcrumbs = firstBreadcrumbs(breadcrumbs, maxBreadcrumbs);

    const std::lock_guard guard(m_lock);
    auto breaker = m_breakers.find(fingerprint);
    if (breaker != m_breakers.end() && breaker->silencedUntil && *breaker->silencedUntil > now)
        return;
    // Pruning comes before the insert because erasing could invalidate the new iterator.
    if (breaker == m_breakers.end()) {
        if (static_cast<std::size_t>(m_breakers.size()) >= m_pruneBreakersAbove)
            pruneBreakers(now);
        breaker = m_breakers.insert(fingerprint, BreakerState {0, now, std::nullopt});
    }
    // A fixed window, not a sliding one: 60 events within 9 s and 60 more at 11 s do not trip, as
    // the count restarts at 11 s. It also restarts counting after a silence, since the old window
    // start is then at least 300 s back.
    if (now - breaker->windowStart > circuitBreakerWindow) {
        breaker->countInWindow = 0;
        breaker->windowStart = now;
    }
    ++breaker->countInWindow;
    // The 101st event in a window trips the breaker and is itself not recorded. The 100 before it
    // may still be in the buffer; then the whole buffer, other fingerprints included, is queued at
    // once.
    if (breaker->countInWindow > circuitBreakerThreshold) {
        breaker->silencedUntil = now + circuitBreakerSilence;
        if (m_buffer.contains(fingerprint))
            enqueueBatch(drainBuffer());
        return;
    }

    // Rolls before merging, so this event opens the new window instead of joining the expired one.
    if (now - m_windowStart > coalescingWindow) {
        enqueueBatch(drainBuffer());
        m_windowStart = now;
    }

    // A repeat updates the existing entry: three observations leave one entry with count 3, the
    // first one's firstSeen and the third one's lastSeen. Breadcrumbs are replaced only when the
    // new observation brings some.
    auto entry = m_buffer.find(fingerprint);
    if (entry == m_buffer.end()) {
        m_buffer.insert(fingerprint, std::move(fresh));
    } else {
        ++entry->count;
        entry->lastSeen = now;
        entry->signedIn = fresh.signedIn;
        entry->online = fresh.online;
        entry->sessionUptimeSeconds = fresh.sessionUptimeSeconds;
        if (fresh.breadcrumbs)
            entry->breadcrumbs = std::move(fresh.breadcrumbs);
    }

    // Counts distinct fingerprints, not observations. Draining at the limit keeps the buffer
    // within one batch.
    if (static_cast<std::size_t>(m_buffer.size()) >= maxBatchSize) {
        enqueueBatch(drainBuffer());
        m_windowStart = now;
    }
}

// Drops states that are neither silenced nor inside their counting window. Nothing is lost, as the
// next event would reset such a count anyway. The next scan waits for twice the surviving size,
// but at least 1000: 700 survivors give 1400, 200 give 1000.
void ErrorFirehoseClient::pruneBreakers(platform::Clock::TimePoint now)
{
    for (auto it = m_breakers.begin(); it != m_breakers.end();) {
        const bool silenced = it->silencedUntil && *it->silencedUntil > now;
        const bool counting = now - it->windowStart <= circuitBreakerWindow;
        it = silenced || counting ? std::next(it) : m_breakers.erase(it);
    }
    // A burst of live states must not make every new fingerprint pay for a scan.
    m_pruneBreakersAbove = std::max(breakerPruneAbove, static_cast<std::size_t>(m_breakers.size()) * 2);
}

// Needs m_lock held. The result follows the hash order, not the order of observation.
std::vector<CoalescedEntry> ErrorFirehoseClient::drainBuffer()
{
    std::vector<CoalescedEntry> drained;
    drained.reserve(static_cast<std::size_t>(m_buffer.size()));
    for (auto& entry : m_buffer)
        drained.push_back(std::move(entry));
    m_buffer.clear();
    return drained;
}

void ErrorFirehoseClient::enqueueBatch(std::vector<CoalescedEntry> entries)
{
    if (entries.empty())
        return;
    // A full queue gives up its oldest batch to make room for the new one.
    if (m_pending.size() >= maxPendingBatches)
        m_pending.pop_front();
    // Splits into chunks of 50: 120 entries would give 50, 50 and 20, as far as the queue has
    // room. The buffer never exceeds 50, so the callers here produce a single chunk.
    for (std::size_t start = 0; start < entries.size(); start += maxBatchSize) {
        if (m_pending.size() >= maxPendingBatches)
            break;
        const auto end = std::min(entries.size(), start + maxBatchSize);
        m_pending.emplace_back(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(start)),
                               std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

// Takes m_lock itself, so it must not be called with the lock held. Breaker states survive, and a
// batch already taken by an upload is not touched here.
void ErrorFirehoseClient::discardRecorded()
{
    const std::lock_guard guard(m_lock);
    m_buffer.clear();
    m_pending.clear();
}

void ErrorFirehoseClient::flush()
{
    if (!m_consent.isEnabled()) {
        discardRecorded();
        return;
    }
    {
        const std::lock_guard guard(m_lock);
        enqueueBatch(drainBuffer());
        m_windowStart = m_clock.now();
    }
    // Without permission to upload, batches stay queued up to the limit. The lock is already
    // released here, as uploadPending() takes it and runs on this thread until its first
    // suspension.
    if (m_consent.mayUpload()) {
        // Runs on by itself; the task handle is not needed.
        auto uploading = uploadPending();
    }
}

// Needs m_lock held. Recomputing the token gives a batch queued before midnight UTC the token of
// the day it leaves; its retries keep that token. The transport is left null for uploadPending()
// to fill in, since it belongs to the upload thread rather than to the locked state.
ErrorUploadContext ErrorFirehoseClient::snapshot()
{
    m_dailyToken = ErrorScrubbing::computeDailyToken(m_installId, ErrorScrubbing::utcDateString(m_clock.now()));
    return ErrorUploadContext {m_appSlug, m_platform, m_appVersion, m_osVersion, m_dailyToken, m_eventsUrl, nullptr};
}

// Creates the sender and the transport together on first use. No lock is needed, as only the
// upload thread comes here.
ErrorBatchSender& ErrorFirehoseClient::sender()
{
    if (!m_sender) {
        const std::uint64_t seed = m_environment.randomSeed ? *m_environment.randomSeed : std::random_device {}();
        ErrorTelemetryConsent* consent = &m_consent;
        m_sender = std::make_unique<ErrorBatchSender>(
            m_environment.timers, [consent] { return consent->mayUpload(); }, seed, m_environment.upload);
        m_transport = m_environment.transport();
    }
    return *m_sender;
}

// Sends queued batches one after another until the queue is empty or one fails. A batch waiting
// for a retry can outlast the flush interval, so several of these may run at once, each with a
// batch of its own. No lock is held across co_await, which would block observers for the whole
// upload.
QCoro::Task<> ErrorFirehoseClient::uploadPending()
{
    ErrorBatchSender& batchSender = sender();
    {
        const std::lock_guard guard(m_lock);
        ++m_runningUploads;
    }
    for (;;) {
        std::vector<CoalescedEntry> batch;
        ErrorUploadContext context;
        {
            const std::lock_guard guard(m_lock);
            if (m_pending.empty())
                break;
            batch = std::move(m_pending.front());
            m_pending.pop_front();
            context = snapshot();
        }
        context.transport = m_transport;
        // send() consumes the batch, so a copy is kept for putting it back.
        const std::vector<CoalescedEntry> kept = batch;
        auto sending = batchSender.send(std::move(batch), std::move(context));
        const bool finished = co_await sending;
        if (!finished) {
            // Consent withdrawn meanwhile: the batch goes, not back to the queue.
            const bool stillWanted = m_consent.isEnabled();
            const std::lock_guard guard(m_lock);
            // Goes back to the front as the oldest batch, or is dropped if newer ones have filled
            // the queue meanwhile. A later flush sends it again through send(), with new ids.
            if (stillWanted && m_pending.size() < maxPendingBatches)
                m_pending.push_front(kept);
            break;
        }
    }
    // Both breaks leave the scope of their own guard first, so locking again here cannot deadlock.
    const std::lock_guard guard(m_lock);
    --m_runningUploads;
}

std::vector<CoalescedEntry> ErrorFirehoseClient::bufferedEntries() const
{
    const std::lock_guard guard(m_lock);
    return {m_buffer.cbegin(), m_buffer.cend()};
}

// Oldest first. A batch being uploaded is not included.
std::vector<std::vector<CoalescedEntry>> ErrorFirehoseClient::pendingBatches() const
{
    const std::lock_guard guard(m_lock);
    return {m_pending.cbegin(), m_pending.cend()};
}

// Includes expired states that no prune has removed yet.
std::size_t ErrorFirehoseClient::breakerStateCount() const
{
    const std::lock_guard guard(m_lock);
    return static_cast<std::size_t>(m_breakers.size());
}

int ErrorFirehoseClient::runningUploads() const
{
    const std::lock_guard guard(m_lock);
    return m_runningUploads;
}

bool ErrorFirehoseClient::uploadThreadRunning() const
{
    const std::lock_guard guard(m_lock);
    return m_thread && m_thread->isRunning();
}

} // namespace tolvane
