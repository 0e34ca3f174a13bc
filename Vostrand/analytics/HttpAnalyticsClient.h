#pragma once

#include "Platform/Clock.h"
#include "Platform/OneShotTimer.h"
#include "Vostrand/analytics/AnalyticsClient.h"

#include <chrono>
#include <memory>

namespace platform {
class HttpTransport;
}

namespace vostrand {

// Our own product-analytics client: captured events wait in a queue and go to the ingestion URL as
// {"project_key", "events": [{"uuid", "event", "distinct_id", "timestamp", "properties"}]}, every 30 seconds, as
// soon as 50 are waiting, and once more when the application quits (waiting for the answer until the quit's deadline).
//
// Delivery: a batch the service accepts (2xx) or refuses as malformed (4xx) leaves the queue; a batch that failed
// otherwise (no answer, 5xx) stays with its uuids, so the service can drop what it already stored, and is tried
// again on the next 30-second tick only. At most 1,000 events wait; beyond that the oldest go. One batch is in
// flight at a time. With lifecycle capture on, "$app_opened" is captured on start and "$app_closed" at quit.
// Without a project key or ingestion URL the client stays off; with an ingestion URL that is not secure (https, or
// http to loopback) it stays off too and logs one warning.
//
// GUI thread only (the thread that runs the event loop the transport and timers need).
class HttpAnalyticsClient final : public AnalyticsClient {
public:
    static constexpr int kBatchSize = 50;
    static constexpr std::size_t kMaxQueued = 1000;
    static constexpr std::chrono::milliseconds kFlushInterval {30'000};

    HttpAnalyticsClient(std::shared_ptr<platform::HttpTransport> transport,
                        const platform::Clock& clock = platform::Clock::system(),
                        platform::OneShotTimerFactory timers = platform::systemOneShotTimers());
    ~HttpAnalyticsClient() override;
    HttpAnalyticsClient(const HttpAnalyticsClient&) = delete;
    HttpAnalyticsClient& operator=(const HttpAnalyticsClient&) = delete;

    void configure(const AnalyticsClientConfiguration& configuration) override;
    void start() override;
    void stop() override;
    void capture(const QString& event, const QVariantMap& properties) override;
    void identify(const QString& distinctID) override;
    void reset() override;

    // Captures "$app_closed", sends everything waiting and runs the event loop until the answer or `deadline`,
    // whichever is first; then stops. True when the last batch was answered (or nothing was waiting).
    bool flushBeforeQuit(std::chrono::steady_clock::time_point deadline);

    bool isStarted() const;
    std::size_t queuedCount() const;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

} // namespace vostrand
