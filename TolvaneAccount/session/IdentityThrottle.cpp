/*
 * Limits and retries the HTTP requests passed through run(). A call must first get past the
 * circuit breaker and then the per-minute budget; a refusal there is answered with a locally built
 * reply and nothing is sent. After that the request is sent, and a GET that fails is repeated
 * after a wait taken from Retry-After or from exponential backoff. The request times, failure
 * count and circuit deadline are shared by the calls on one instance, so a failure in one call can
 * shut out the next.
 */
#include "TolvaneAccount/session/IdentityThrottle.h"

#include "Platform/TransportError.h"
#include "TolvaneAccount/session/TolvaneLog.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTimer>
#include <QCoroSignal>

#include <algorithm>
#include <cmath>
#include <random>

namespace tolvane {

using platform::HttpReply;
using platform::TransportError;

namespace {

double defaultRandom()
{
    // One engine per thread, each seeded on first use, so drawing a number needs no lock.
    thread_local std::mt19937_64 engine {std::random_device {}()};
    // Both ends included, as the jitter allows.
    return std::uniform_real_distribution<double>(0.0, std::nextafter(1.0, 2.0))(engine);
}

// An exception_ptr can be examined only by rethrowing it. Anything other than a TransportError
// counts as a real failure.
bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return e.is(TransportError::cancelled);
    } catch (...) {
        return false;
    }
}

TransportError cancellation()
{
    return TransportError::ofTransport(TransportError::cancelled);
}

} // namespace

// Builds an ordinary reply, so a refusal reaches the caller the way a server's 429 or 503 would,
// not as an exception.
HttpReply IdentityThrottleShortCircuit::response(const QUrl& url, int status, const QString& reason,
                                                 double retryAfterSeconds)
{
    double rounded = std::ceil(retryAfterSeconds);
    // Written as a negation so that NaN also becomes 1. A wait of 0.2 s is announced as 1 and 4.1
    // s as 5; the later cap of 1e15 keeps the cast to qint64 in range.
    if (!(rounded >= 1))
        rounded = 1;
    HttpReply reply;
    reply.status = status;
    reply.url = url;
    reply.headers = {{"Content-Type", "application/json"},
                     {"Retry-After", QByteArray::number(static_cast<qint64>(std::min(rounded, 1e15)))}};
    reply.body = "{\"error\":\"client_throttled\",\"reason\":\"" + reason.toUtf8() + "\"}";
    return reply;
}

// An empty sleep or random function selects the built-in timer or generator, so the calls further
// down need no check.
IdentityThrottle::IdentityThrottle(IdentityThrottleOptions options, TolvaneConfig::Logger logger,
                                   const platform::Clock& clock, Sleep sleep, Random random)
    : m_options(options)
    , m_logger(std::move(logger))
    , m_clock(clock)
    , m_sleep(sleep ? std::move(sleep) : Sleep(&IdentityThrottle::timerSleep))
    , m_random(random ? std::move(random) : Random(&defaultRandom))
{
}

// The arguments are taken by value because the coroutine outlives the call expression that started
// it; the throttle itself must outlive the task.
QCoro::Task<HttpReply> IdentityThrottle::run(QUrl url, QByteArray method, Send send, platform::CancelToken cancel)
{
    // Only GET is repeated. A POST whose reply was lost may already have taken effect, so its
    // first outcome is final.
    const bool isIdempotent = method.toUpper() == "GET";

    // Comes before the budget, so calls refused by an open circuit use none of it. A remaining
    // time of 0 means the circuit has just expired, and the call goes on.
    if (const auto remaining = circuitOpenRemaining(); remaining && *remaining > 0) {
        emitLog(m_logger, TolvaneLogLevel::warning, QStringLiteral("identity_throttle_circuit_open"),
                {{QStringLiteral("retry_after_s"), QString::number(static_cast<qint64>(*remaining))}});
        co_return IdentityThrottleShortCircuit::response(url, 503, QStringLiteral("circuit_open"), *remaining);
    }
    if (!tryConsumeBudget()) {
        emitLog(m_logger, TolvaneLogLevel::warning, QStringLiteral("identity_throttle_budget_exhausted"),
                {{QStringLiteral("limit_per_min"), QString::number(m_options.maxRequestsPerMinute)}});
        co_return IdentityThrottleShortCircuit::response(url, 429, QStringLiteral("budget_exhausted"), 5);
    }
    if (cancel.isCancelled())
        throw cancellation();

    int retry = 0;
    for (;;) {
        // co_await is not allowed inside a catch handler, so the exception is kept here and dealt
        // with after the try block.
        std::exception_ptr error;
        std::optional<HttpReply> reply;
        try {
            auto sending = send();
            reply = co_await sending;
        } catch (...) {
            error = std::current_exception();
        }

        if (error) {
            // The caller's own cancellation says nothing about the server: it neither counts
            // towards the circuit nor leads to a retry.
            if (isCancellation(error))
                throw cancellation();
            recordFailure();
            // With maxRetries at 2 a GET is sent at most three times, for retry values 0, 1 and 2.
            if (!isIdempotent || retry >= m_options.maxRetries)
                std::rethrow_exception(error);
            const Seconds wait(backoff(retry));
            auto sleeping = m_sleep(wait, cancel);
            co_await sleeping;
            // The sleep function can be supplied from outside and may return normally when
            // cancelled, so the token is checked again before the next send.
            if (cancel.isCancelled())
                throw cancellation();
            ++retry;
            continue;
        }

        const int status = reply->status.value_or(0);
        if (status >= 200 && status <= 299) {
            // One success ends the failure streak and closes the circuit, even if another call
            // opened it while this one was under way.
            m_consecutiveFailures = 0;
            m_circuitOpenUntil.reset();
            co_return std::move(*reply);
        }
        // Redirects, client errors other than 429 and replies without a status go back as they
        // are. They neither add to the failure streak nor end it.
        if (status != 429 && status < 500)
            co_return std::move(*reply);

        recordFailure();
        if (!isIdempotent || retry >= m_options.maxRetries)
            co_return std::move(*reply);
        // The server's own wait takes precedence over the computed backoff.
        const double delay = retryAfter(*reply).value_or(backoff(retry));
        emitLog(m_logger, status == 429 ? TolvaneLogLevel::warning : TolvaneLogLevel::info,
                QStringLiteral("identity_throttle_server_backoff"),
                {{QStringLiteral("status"), QString::number(status)}, {QStringLiteral("attempt"), QString::number(retry)}});
        auto sleeping = m_sleep(Seconds(delay), cancel);
        co_await sleeping;
        // A retry after a server reply needs a place in the budget like a new request. With none
        // left, the caller gets the server's last reply, not a locally built one.
        if (!tryConsumeBudget())
            co_return std::move(*reply);
        if (cancel.isCancelled())
            throw cancellation();
        ++retry;
    }
}

// A sliding window over the last 60 seconds. Times are appended in order, so expired ones are
// found at the front; one exactly 60 seconds old still counts. Refused attempts are not recorded
// and so do not prolong the refusal.
bool IdentityThrottle::tryConsumeBudget()
{
    const Steady now = m_clock.steadyNow();
    const Steady windowStart = now - std::chrono::seconds(60);
    while (!m_recentRequestTimes.empty() && m_recentRequestTimes.front() < windowStart)
        m_recentRequestTimes.pop_front();
    if (static_cast<qint64>(m_recentRequestTimes.size()) >= m_options.maxRequestsPerMinute)
        return false;
    m_recentRequestTimes.push_back(now);
    return true;
}

void IdentityThrottle::recordFailure()
{
    ++m_consecutiveFailures;
    // The deadline is set only when there is none, so late failures of requests already in flight
    // do not push it back.
    if (m_consecutiveFailures >= m_options.circuitBreakerThreshold && !m_circuitOpenUntil) {
        m_circuitOpenUntil = m_clock.steadyNow()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(m_options.circuitBreakerOpenDuration));
        emitLog(m_logger, TolvaneLogLevel::warning, QStringLiteral("identity_throttle_circuit_tripped"),
                {{QStringLiteral("failures"), QString::number(m_consecutiveFailures)}});
    }
}

// Nothing means closed, a positive number means open for that many seconds, and 0 means the time
// has just run out. That last case changes state, so this is more than a query.
std::optional<double> IdentityThrottle::circuitOpenRemaining()
{
    if (!m_circuitOpenUntil)
        return std::nullopt;
    const double remaining = Seconds(*m_circuitOpenUntil - m_clock.steadyNow()).count();
    if (remaining > 0)
        return remaining;
    // Half-open: the next request goes out, and one more failure opens the circuit again.
    m_circuitOpenUntil.reset();
    // With a threshold of 5 the count becomes 4, and the next failure brings it to 5.
    m_consecutiveFailures = m_options.circuitBreakerThreshold - 1;
    return 0.0;
}

double IdentityThrottle::backoff(int retry) const
{
    // With a base of 0.5 s, retry 2 gives 2 s plus up to 1 s of jitter. The cap applies to the
    // sum, so long waits settle at maxBackoff.
    const double base = m_options.backoffBase * std::pow(2.0, retry);
    const double jitter = std::clamp(m_random(), 0.0, 1.0) * base / 2;
    return std::min(base + jitter, m_options.maxBackoff);
}

std::optional<double> IdentityThrottle::retryAfter(const HttpReply& reply) const
{
    const auto header = reply.header("Retry-After");
    if (!header)
        return std::nullopt;
    QString text = QString::fromLatin1(*header);
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    text = text.mid(start, end - start);
    if (text.isEmpty())
        return std::nullopt;
    // The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when
    // its bounds are reversed.
    const auto clamp = [this](double seconds) { return std::clamp(seconds, 0.0, std::max(0.0, m_options.maxBackoff)); };

    // Only a plain decimal is a number: no "nan", "inf", exponents or hex.
    static const QRegularExpression decimal(
        QRegularExpression::anchoredPattern(QStringLiteral(R"([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))")));
    if (decimal.match(text).hasMatch()) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok && std::isfinite(value))
            return clamp(value);
        // Reached by a well-formed number too large for a double, such as 1 followed by 400 zeros:
        // it means the longest wait, or none when negative.
        return clamp(text.startsWith(u'-') ? 0.0 : m_options.maxBackoff);
    }
    // A date is wall-clock time, so it is compared with now(), not steadyNow(). One in the past
    // gives a negative difference, which becomes 0.
    if (const auto date = httpDate(text))
        return clamp(Seconds(*date - m_clock.now()).count());
    return std::nullopt;
}

std::optional<platform::Clock::TimePoint> IdentityThrottle::httpDate(const QString& text)
{
    // The C locale keeps day and month names English whatever the user's language. Other date
    // forms give nothing, and run() falls back to its backoff.
    QDateTime parsed = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!parsed.isValid())
        return std::nullopt;
    // "GMT" was matched as plain text, so the parsed time is still local. This relabels the same
    // clock reading as UTC without shifting it.
    parsed.setTimeZone(QTimeZone::utc());
    return platform::Clock::TimePoint(std::chrono::milliseconds(parsed.toMSecsSinceEpoch()));
}

QCoro::Task<void> IdentityThrottle::timerSleep(Seconds seconds, platform::CancelToken cancel)
{
    if (cancel.isCancelled())
        throw cancellation();
    // The negation also lets NaN return at once.
    if (!(seconds.count() > 0))
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // A day at most: 86,400,000 ms, which fits the int the timer takes.
    const double ms = std::min(seconds.count() * 1000.0, 24.0 * 3600 * 1000);
    QTimer* target = &timer;
    // The callback may run on any thread; the queued call is dropped when the timer is gone.
    auto subscription = cancel.onCancel([target] {
        // Restarting with 0 makes the timer fire at once, so cancelling ends the wait through the
        // same signal as a normal timeout; the check at the end tells the two apart.
        QMetaObject::invokeMethod(target, [target] { target->start(0); }, Qt::QueuedConnection);
    });
    timer.start(static_cast<int>(std::ceil(ms)));
    auto fired = qCoro(&timer, &QTimer::timeout);
    co_await fired;
    // Drops the callback while the timer it points to still exists.
    subscription.reset();
    if (cancel.isCancelled())
        throw cancellation();
}

} // namespace tolvane
