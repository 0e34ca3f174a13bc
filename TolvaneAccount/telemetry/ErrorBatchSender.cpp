/*
 * Delivers one batch over HTTP as a coroutine that sleeps between attempts instead of blocking its
 * thread. send() draws the ids and hands over to sendWithIds(), which encodes the body once and
 * loops: ask for consent, attempt(), then wait for retryDelay(). attempt() reduces a reply or an
 * exception to an Outcome, and that alone steers the loop. Ids and jitter share one unguarded
 * random engine, so calls must stay on one thread.
 */
#include "TolvaneAccount/telemetry/ErrorBatchSender.h"

#include "Platform/TransportError.h"
#include "TolvaneAccount/telemetry/ErrorBatch.h"

#include <coroutine>

namespace tolvane {

namespace {

// Suspends the coroutine until the timer fires.
struct TimerWait {
    // Only a reference: the awaiting coroutine owns the timer and must keep it alive until it
    // fires.
    platform::OneShotTimer& timer;
    std::chrono::milliseconds delay;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { timer.start(delay, [waiting] { waiting.resume(); }); }
    void await_resume() const noexcept {}
};

} // namespace

ErrorBatchSender::ErrorBatchSender(platform::OneShotTimerFactory timers, std::function<bool()> mayUpload,
                                   std::uint64_t seed, Options options)
    : m_timers(std::move(timers))
    , m_mayUpload(std::move(mayUpload))
    , m_random(seed)
    , m_options(std::move(options))
{
}

QString ErrorBatchSender::newUuid()
{
    std::uniform_int_distribution<int> byte(0, 255);
    unsigned char bytes[16];
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(byte(m_random));
    // Fixes the version and variant bits and leaves the rest random: a byte 6 of 0xab becomes
    // 0x4b, a byte 8 of 0xff becomes 0xbf.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    QString text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.append(QLatin1Char('-'));
        text.append(QLatin1Char(digits[bytes[i] >> 4]));
        text.append(QLatin1Char(digits[bytes[i] & 0x0f]));
    }
    return text;
}

// Adds a random offset to the base wait. With the default options and retryCount 0, a draw of
// -4200.7 is cut to -4200, giving 30000 - 4200 = 25800 ms. The minimum matters when the jitter can
// exceed the base. at() throws for a retryCount beyond the backoff list, so callers check the size
// first.
std::chrono::milliseconds ErrorBatchSender::retryDelay(std::size_t retryCount)
{
    const double jitter = static_cast<double>(m_options.jitter.count());
    std::uniform_real_distribution<double> draw(-jitter, jitter);
    const auto base = m_options.backoff.at(retryCount);
    const auto delay = base + std::chrono::milliseconds(static_cast<long long>(draw(m_random)));
    return std::max(delay, m_options.minimumDelay);
}

ErrorBatchSender::Outcome ErrorBatchSender::outcomeOf(const platform::HttpReply& reply)
{
    if (!reply.status)
        return Outcome::finished;
    const int status = *reply.status;
    // A 400 or 413 is final because a retry would send the identical body.
    if ((status >= 200 && status <= 299) || status == 400 || status == 413)
        return Outcome::finished;
    return Outcome::retry;
}

QCoro::Task<bool> ErrorBatchSender::send(std::vector<CoalescedEntry> entries, ErrorUploadContext context)
{
    const QString batchId = newUuid();
    QStringList eventIds;
    for (std::size_t i = 0; i < entries.size(); ++i)
        eventIds.append(newUuid());
    auto sending = sendWithIds(std::move(entries), std::move(context), batchId, eventIds);
    const bool result = co_await sending;
    co_return result;
}

QCoro::Task<bool> ErrorBatchSender::sendWithIds(std::vector<CoalescedEntry> entries, ErrorUploadContext context,
                                                QString batchId, QStringList eventIds)
{
    ErrorBatch batch;
    batch.batchId = batchId;
    batch.dailyToken = context.dailyToken;
    batch.appSlug = context.appSlug;
    batch.platform = context.platform;
    batch.appVersion = context.appVersion;
    batch.osVersion = context.osVersion;
    batch.entries = std::move(entries);
    batch.eventIds = eventIds;
    const QByteArray body = batch.toJson();
    if (body.isEmpty() || body.size() > m_options.maxBatchBytes || !context.transport || context.eventsUrl.isEmpty())
        co_return true;

    // With three backoff steps, retry runs from 0 to 3: four attempts, and a failure at 3 returns
    // false without another wait. Consent is asked at the top, so a withdrawal during the wait
    // stops the next attempt.
    for (std::size_t retry = 0;; ++retry) {
        if (!m_mayUpload())
            co_return true;
        auto attempting = attempt(context, body);
        const Outcome outcome = co_await attempting;
        if (outcome == Outcome::finished)
            co_return true;
        if (retry >= m_options.backoff.size())
            co_return false;
        const std::unique_ptr<platform::OneShotTimer> timer = m_timers();
        co_await TimerWait {*timer, retryDelay(retry)};
    }
}

// Takes references, which is sound because sendWithIds() keeps both objects in its frame while it
// awaits. It has also ruled out a null transport.
QCoro::Task<ErrorBatchSender::Outcome> ErrorBatchSender::attempt(const ErrorUploadContext& context,
                                                                 const QByteArray& body)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = context.eventsUrl;
    request.setHeader("Content-Type", "application/json");
    request.body = body;
    // The reply body is never read: a small cap keeps a hostile answer from costing memory.
    request.maxReplyBytes = 64 * 1024;
    try {
        auto sending = context.transport->send(std::move(request));
        const platform::HttpReply reply = co_await sending;
        co_return outcomeOf(reply);
    } catch (...) {
        co_return Outcome::retry;
    }
}

} // namespace tolvane
