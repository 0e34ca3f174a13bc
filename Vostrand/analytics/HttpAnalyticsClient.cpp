/*
 * Queues captured events and posts them in batches, with all state in a Core that the client, the
 * timer callback and the running send share. capture() and the tick both lead to flush(), which
 * copies the front of the queue into a request; the events stay queued until finished() learns the
 * outcome. configure() has to come before start(), which refuses to run without a key and a secure
 * URL, and events captured before start() are dropped. stop() discards the queue and makes late
 * answers harmless through the generation counter.
 */
#include "Vostrand/analytics/HttpAnalyticsClient.h"

#include "Platform/EventWait.h"

#include "Platform/CancelToken.h"
#include "Platform/HttpTransport.h"
#include "Platform/IsoTimestamp.h"
#include "TolvaneAccount/session/TolvaneConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QUuid>

#include <deque>

namespace vostrand {

namespace {

Q_LOGGING_CATEGORY(analyticsLog, "vostrand.analytics")

struct QueuedEvent {
    // Created once at capture and kept across retries; it is also how finished() finds the events
    // of a batch again.
    QString uuid;
    QString event;
    QString distinctID;
    QString timestamp;
    QVariantMap properties;
};

// Delivered means "remove from the queue", which includes batches the service refused with a 4xx.
enum class Outcome { delivered, failed };

} // namespace

// Shared with the send in flight, which may outlive the client by the time its answer comes.
struct HttpAnalyticsClient::Core {
    std::shared_ptr<platform::HttpTransport> transport;
    // Held by reference, so the clock must outlive this Core, and a running send can keep the Core
    // alive longer than the client.
    const platform::Clock& clock;
    platform::OneShotTimerFactory timers;
    std::unique_ptr<platform::OneShotTimer> tick;
    AnalyticsClientConfiguration configuration;
    bool started = false;
    // Empty until identify() is called and again after reset(); events then carry the configured
    // anonymous id. stop() leaves it as it is.
    QString identifiedAs;
    std::deque<QueuedEvent> queue;
    bool inFlight = false;
    // After a failed batch only the next tick sends again: no retry storm while the service is down.
    bool waitForTick = false;
    // Bumped by stop(): the answer of a batch sent before belongs to no one.
    quint64 generation = 0;
    platform::CancelToken cancel;
    // Set only while flushBeforeQuit waits; called when a batch has ended and no other has
    // started.
    std::function<void()> onIdle;

    Core(std::shared_ptr<platform::HttpTransport> t, const platform::Clock& c,
         platform::OneShotTimerFactory timerFactory)
        : transport(std::move(t))
        , clock(c)
        , timers(std::move(timerFactory))
        , tick(timers())
    {
    }

    QString currentDistinctID() const
    {
        return identifiedAs.isEmpty() ? configuration.anonymousID : identifiedAs;
    }

    void enqueue(const QString& event, const QVariantMap& properties)
    {
        // An event may name its own distinct id in its properties. Only a non-empty string counts;
        // anything else falls back to the id current at capture, so a later identify() does not
        // relabel events already queued.
        const QVariant own = properties.value(QStringLiteral("distinct_id"));
        char stamp[IsoTimestamp::length];
        IsoTimestamp::format(clock.now(), stamp);
        queue.push_back(QueuedEvent{QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(), event,
                                    own.typeId() == QMetaType::QString && !own.toString().isEmpty()
                                        ? own.toString()
                                        : currentDistinctID(),
                                    QString::fromLatin1(stamp, IsoTimestamp::length), properties});
        // The oldest events go first, even when they belong to the batch in flight.
        while (queue.size() > kMaxQueued)
            queue.pop_front();
    }

    void armTick(const std::shared_ptr<Core>& self)
    {
        // The callback holds the Core weakly: the Core owns the timer, so a strong reference would
        // form a cycle and keep both alive. The timer fires once, so each tick arms the next.
        tick->start(kFlushInterval, [weak = std::weak_ptr<Core>(self)] {
            if (auto core = weak.lock()) {
                core->waitForTick = false;
                core->flush(core, kBatchSize);
                core->armTick(core);
            }
        });
    }

    QByteArray body(const std::vector<QueuedEvent>& batch) const
    {
        QJsonArray events;
        for (const QueuedEvent& e : batch)
            events.append(QJsonObject{{QStringLiteral("uuid"), e.uuid},
                                      {QStringLiteral("event"), e.event},
                                      {QStringLiteral("distinct_id"), e.distinctID},
                                      {QStringLiteral("timestamp"), e.timestamp},
                                      {QStringLiteral("properties"), QJsonObject::fromVariantMap(e.properties)}});
        return QJsonDocument(QJsonObject{{QStringLiteral("project_key"), configuration.projectKey},
                                         {QStringLiteral("events"), events}})
            .toJson(QJsonDocument::Compact);
    }

    // Sends up to `limit` events from the front of the queue. It does not look at waitForTick;
    // callers check or clear that flag themselves.
    void flush(const std::shared_ptr<Core>& self, std::size_t limit)
    {
        if (!started || inFlight || queue.empty())
            return;
        std::vector<QueuedEvent> batch(queue.begin(), queue.begin() + std::min(limit, queue.size()));
        platform::HttpRequest request;
        request.method = "POST";
        request.url = configuration.ingestionUrl;
        request.setHeader("Content-Type", "application/json");
        request.setHeader("Accept", "application/json");
        request.body = body(batch);
        QSet<QString> uuids;
        for (const QueuedEvent& e : batch)
            uuids.insert(e.uuid);
        // Set before the send starts, because the coroutine runs at once and may reach finished()
        // before send() returns.
        inFlight = true;
        send(self, std::move(request), std::move(uuids), generation);
    }

    // Static and given the Core by value, so the coroutine's frame keeps the Core alive when the
    // client is destroyed during the request.
    static QCoro::Task<> send(std::shared_ptr<Core> core, platform::HttpRequest request, QSet<QString> uuids,
                              quint64 generation)
    {
        Outcome outcome = Outcome::failed;
        try {
            // A reply without a status counts as 0 and therefore as failed, like an exception.
            const platform::HttpReply reply = co_await core->transport->send(std::move(request), core->cancel);
            // A 4xx will not get better by sending the same bytes again.
            const int status = reply.status.value_or(0);
            if ((status >= 200 && status <= 299) || (status >= 400 && status <= 499))
                outcome = Outcome::delivered;
        } catch (...) {
        }
        core->finished(core, uuids, generation, outcome);
    }

    void finished(const std::shared_ptr<Core>& self, const QSet<QString>& uuids, quint64 sentIn, Outcome outcome)
    {
        // An answer from before a stop() must not touch inFlight, which may by now belong to a
        // batch sent after a restart.
        if (sentIn != generation)
            return;
        inFlight = false;
        if (outcome == Outcome::delivered) {
            // Matched by uuid, not by position, since the front of the queue may have moved. With
            // 1,000 queued and 50 in flight, 10 new captures push out 10 of the batch; this
            // removes the other 40, where erasing 50 from the front would lose 10 unsent events.
            std::erase_if(queue, [&uuids](const QueuedEvent& e) { return uuids.contains(e.uuid); });
            // Works off a backlog without waiting for the tick: with 120 queued, 50 go, then 50
            // more, and the last 20 wait.
            if (queue.size() >= std::size_t(kBatchSize) && !waitForTick)
                flush(self, kBatchSize);
        } else {
            waitForTick = true;
        }
        if (onIdle && !inFlight)
            onIdle();
    }

    void stop()
    {
        started = false;
        queue.clear();
        tick->stop();
        inFlight = false;
        waitForTick = false;
        ++generation;
        // The cancelled send may resume inside cancel(): everything above is settled first.
        const platform::CancelToken sent = std::exchange(cancel, platform::CancelToken());
        sent.cancel();
    }
};

HttpAnalyticsClient::HttpAnalyticsClient(std::shared_ptr<platform::HttpTransport> transport,
                                         const platform::Clock& clock, platform::OneShotTimerFactory timers)
    : m_core(std::make_shared<Core>(std::move(transport), clock, std::move(timers)))
{
}

HttpAnalyticsClient::~HttpAnalyticsClient()
{
    m_core->stop();
}

void HttpAnalyticsClient::configure(const AnalyticsClientConfiguration& configuration)
{
    m_core->configuration = configuration;
}

void HttpAnalyticsClient::start()
{
    Core& core = *m_core;
    // A second start() while running returns here, so "$app_opened" is not captured twice and the
    // tick is not armed again.
    if (core.started || !core.transport || core.configuration.projectKey.isEmpty()
        || !core.configuration.ingestionUrl.isValid() || core.configuration.ingestionUrl.isEmpty())
        return;
    if (!tolvane::TolvaneConfig::isSecureEndpoint(core.configuration.ingestionUrl)) {
        qCWarning(analyticsLog) << "analytics off: the ingestion endpoint is not secure";
        return;
    }
    core.started = true;
    if (core.configuration.captureApplicationLifecycleEvents)
        core.enqueue(QStringLiteral("$app_opened"), {});
    core.armTick(m_core);
}

void HttpAnalyticsClient::stop()
{
    m_core->stop();
}

void HttpAnalyticsClient::capture(const QString& event, const QVariantMap& properties)
{
    Core& core = *m_core;
    if (!core.started)
        return;
    core.enqueue(event, properties);
    if (core.queue.size() >= std::size_t(kBatchSize) && !core.waitForTick)
        core.flush(m_core, kBatchSize);
}

void HttpAnalyticsClient::identify(const QString& distinctID)
{
    m_core->identifiedAs = distinctID;
}

void HttpAnalyticsClient::reset()
{
    m_core->identifiedAs.clear();
}

bool HttpAnalyticsClient::flushBeforeQuit(std::chrono::steady_clock::time_point deadline)
{
    Core& core = *m_core;
    if (!core.started)
        return true;
    if (core.configuration.captureApplicationLifecycleEvents)
        core.enqueue(QStringLiteral("$app_closed"), {});
    // Without this a tick during the wait could send an ordinary batch of 50 in place of the last
    // one.
    core.tick->stop();
    // Everything waiting goes in one last batch, after the one in flight if there is one.
    bool lastBatchSent = false;
    // Runs at most once in effect. The flag is set before flush() because a send that ends at once
    // calls onIdle, and so this lambda, again.
    const auto sendLastBatch = [&] {
        if (!core.inFlight && !lastBatchSent) {
            lastBatchSent = true;
            core.waitForTick = false;
            core.flush(m_core, kMaxQueued);
        }
    };
    sendLastBatch();
    bool boundPassed = false;
    if (core.inFlight) {
        // The client's own timer bounds the wait as well, so that tests can pass the deadline without waiting.
        auto bound = core.timers();
        // A second bound beside the one given to runEventsUntil; whichever passes first ends the
        // wait.
        bound->start(platform::timeLeft(deadline), [&boundPassed] { boundPassed = true; });
        core.onIdle = [&] { sendLastBatch(); };
        platform::runEventsUntil([&] { return boundPassed || (lastBatchSent && !core.inFlight); }, deadline);
        // The callback refers to locals of this function, so it must not survive the return.
        core.onIdle = nullptr;
    }
    // Read before stop(), which clears inFlight and would make a timed-out batch look answered. It
    // tells that the last send has ended, whatever its outcome; an empty queue also gives true.
    const bool answered = lastBatchSent && !core.inFlight;
    core.stop();
    return answered;
}

bool HttpAnalyticsClient::isStarted() const
{
    return m_core->started;
}

std::size_t HttpAnalyticsClient::queuedCount() const
{
    return m_core->queue.size();
}

} // namespace vostrand
