#pragma once

#include "Platform/CancelToken.h"
#include "Platform/Clock.h"
#include "Platform/HttpReply.h"
#include "TolvaneAccount/session/TolvaneConfig.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace tolvane {

struct IdentityThrottleOptions {
    int maxRequestsPerMinute = 30;
    int circuitBreakerThreshold = 5;
    double circuitBreakerOpenDuration = 300; // seconds
    double maxBackoff = 300;                 // seconds, also the cap of a server's Retry-After
    double backoffBase = 1;                  // seconds
    int maxRetries = 3;
};

// The local 429/503 replies of the throttle, shaped like the service's own so callers treat them alike.
class IdentityThrottleShortCircuit final {
public:
    // Retry-After is `retryAfterSeconds` rounded up, at least 1. Body {"error":"client_throttled","reason":<reason>}.
    static platform::HttpReply response(const QUrl& url, int status, const QString& reason, double retryAfterSeconds);
    IdentityThrottleShortCircuit() = delete;
};

// Guards every identity request: a sliding per-minute budget, a circuit breaker after a run of failures, and
// retries of GET requests with server-directed or exponential backoff. Refusals are local replies, not errors.
//
// Lives on one thread (the GUI thread): its state is touched only there, and no co_await sits between a check and
// the change it guards. The budget window and the circuit use the clock's steady time; its wall time serves
// HTTP dates only.
//
// The cancellation error is platform::TransportError::cancelled: thrown when the token fires before the first send
// or after a wait, or when `send` itself reports it; it is never counted as a failure.
class IdentityThrottle {
public:
    using Seconds = std::chrono::duration<double>;
    using Send = std::function<QCoro::Task<platform::HttpReply>()>;
    // Waits the given time; ends early with TransportError::cancelled when the token fires.
    using Sleep = std::function<QCoro::Task<void>(Seconds, platform::CancelToken)>;
    // Uniform in [0, 1]; the jitter source of the backoff.
    using Random = std::function<double()>;

    explicit IdentityThrottle(IdentityThrottleOptions options = {}, TolvaneConfig::Logger logger = {},
                              const platform::Clock& clock = platform::Clock::system(), Sleep sleep = {},
                              Random random = {});

    // The server's reply, a local reply, or the last transport error / the cancellation error.
    QCoro::Task<platform::HttpReply> run(QUrl url, QByteArray method, Send send, platform::CancelToken cancel = {});

    const IdentityThrottleOptions& options() const { return m_options; }
    int consecutiveFailures() const { return m_consecutiveFailures; }
    bool isCircuitOpen() const { return m_circuitOpenUntil.has_value(); }

    // The default sleeper: a Qt timer on the calling thread; zero or less returns at once.
    static QCoro::Task<void> timerSleep(Seconds seconds, platform::CancelToken cancel);
    // Reads an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); nothing when it does not match.
    static std::optional<platform::Clock::TimePoint> httpDate(const QString& text);

private:
    using Steady = std::chrono::steady_clock::time_point;

    bool tryConsumeBudget();
    void recordFailure();
    std::optional<double> circuitOpenRemaining();
    double backoff(int retry) const;
    std::optional<double> retryAfter(const platform::HttpReply& reply) const;

    IdentityThrottleOptions m_options;
    TolvaneConfig::Logger m_logger;
    const platform::Clock& m_clock;
    Sleep m_sleep;
    Random m_random;
    std::deque<Steady> m_recentRequestTimes;
    int m_consecutiveFailures = 0;
    std::optional<Steady> m_circuitOpenUntil;
};

} // namespace tolvane
