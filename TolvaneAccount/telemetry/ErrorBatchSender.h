#pragma once

#include "Platform/HttpReply.h"
#include "Platform/HttpTransport.h"
#include "Platform/OneShotTimer.h"
#include "TolvaneAccount/telemetry/CoalescedEntry.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace tolvane {

// The identity and endpoint values one upload uses for all its attempts, copied when its batch leaves the queue.
struct ErrorUploadContext {
    QString appSlug;
    QString platform;
    QString appVersion;
    QString osVersion;
    QString dailyToken;
    QUrl eventsUrl; // the base URL joined with "api/error-events"
    std::shared_ptr<platform::HttpTransport> transport;
};

// Sends one batch of error entries: one POST, then up to three retries after 30, 60 and 120 seconds, each with
// +-10 s of jitter and never sooner than 1 s. Every 2xx, a 400, a 413, a reply without a status, an encoding
// failure or a body over 262,144 bytes finish the batch; every other status and every transport failure retries.
// All attempts of one upload carry the same batch and event ids. The consent is asked again before every attempt:
// without it the batch is dropped (finished).
//
// Threads: lives on the upload thread, whose event loop runs the transport and the timers. Logs nothing: a failing
// upload must not feed the telemetry it is sending.
class ErrorBatchSender {
public:
    struct Options {
        std::vector<std::chrono::milliseconds> backoff {std::chrono::seconds(30), std::chrono::seconds(60),
                                                        std::chrono::seconds(120)};
        std::chrono::milliseconds jitter {std::chrono::seconds(10)};
        std::chrono::milliseconds minimumDelay {std::chrono::seconds(1)};
        qsizetype maxBatchBytes = 262144;
    };
    enum class Outcome { finished, retry };

    ErrorBatchSender(platform::OneShotTimerFactory timers, std::function<bool()> mayUpload, std::uint64_t seed,
                     Options options);

    // True: finished (delivered or dropped). False: not delivered after every retry.
    QCoro::Task<bool> send(std::vector<CoalescedEntry> entries, ErrorUploadContext context);
    QCoro::Task<bool> sendWithIds(std::vector<CoalescedEntry> entries, ErrorUploadContext context, QString batchId,
                                  QStringList eventIds);

    static Outcome outcomeOf(const platform::HttpReply& reply);
    // A version-4 UUID in lower case, from this sender's random source.
    QString newUuid();
    // The wait before retry number `retryCount + 1`.
    std::chrono::milliseconds retryDelay(std::size_t retryCount);

private:
    QCoro::Task<Outcome> attempt(const ErrorUploadContext& context, const QByteArray& body);

    platform::OneShotTimerFactory m_timers;
    std::function<bool()> m_mayUpload;
    std::mt19937_64 m_random;
    Options m_options;
};

} // namespace tolvane
