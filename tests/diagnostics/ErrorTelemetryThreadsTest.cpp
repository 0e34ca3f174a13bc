#include "Platform/MemoryKeyValueStore.h"
#include "TolvaneAccount/telemetry/ErrorFirehoseClient.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "support/ManualOneShotTimer.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Each reading of the time moves it on by 100 ms, so the logging threads themselves roll the coalescing windows,
// while no fingerprint can reach a hundred observations in ten seconds. With 40 fingerprints no window fills 50
// entries, so the few batches the rolls make always fit the queue: every warning must be accounted for.
class SteppingClock final : public platform::Clock {
public:
    TimePoint now() const override { return TimePoint(std::chrono::milliseconds(m_millis.fetch_add(100))); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_millis.load()));
    }

private:
    mutable std::atomic<long long> m_millis {1767225600000};
};

std::int64_t countsIn(const std::vector<std::vector<tolvane::CoalescedEntry>>& batches)
{
    std::int64_t total = 0;
    for (const auto& batch : batches)
        for (const auto& entry : batch)
            total += entry.count;
    return total;
}

} // namespace

// Eight threads log warnings through the diagnostics log while this thread flushes, uploads and changes the
// consent: nothing deadlocks and every warning is counted exactly once (sent, queued or buffered).
TEST(ErrorTelemetryThreadsTest, EightLoggingThreadsWithFlushesUploadsAndConsentChanges)
{
    constexpr int threads = 8;
    constexpr int warningsPerThread = 200;

    testsupport::TempTree folder;
    SteppingClock clock;
    auto store = std::make_shared<platform::MemoryKeyValueStore>();
    tolvane::ErrorTelemetryConsent consent(store);
    consent.setEnabled(true);
    testsupport::ManualOneShotTimers timers;
    auto transport = std::make_shared<testsupport::ScriptedHttpTransport>();
    std::int64_t uploaded = 0;
    transport->setFallback([&uploaded](const platform::HttpRequest& request) {
        for (const auto& event : QJsonDocument::fromJson(request.body).object().value(u"events").toArray())
            uploaded += event.toObject().value(u"count").toInteger();
        return testsupport::ScriptedHttpTransport::reply(202);
    });

    tolvane::ErrorFirehoseClient::Environment environment;
    environment.clock = &clock;
    environment.consent = &consent;
    environment.timers = timers.factory();
    environment.transport = [transport] { return transport; };
    environment.randomSeed = 3;
    tolvane::ErrorFirehoseClient client(environment);
    client.configure(QStringLiteral("vostrand"), QStringLiteral("linux"), QStringLiteral("2.1.6"),
                     QStringLiteral("Linux 6.1"), QStringLiteral("install"), QUrl(QStringLiteral("http://127.0.0.1:9")));

    vostrand::DiagnosticLog log(QString::fromStdString(folder.root()), clock, vostrand::DiagnosticLog::SystemLog::off);
    log.setErrorObserver([&client](tolvane::TolvaneLogLevel level, const QString& event,
                                   const QMap<QString, QString>& fields, const std::optional<QString>& specId) {
        client.observeFromFacade(level, event, fields, specId);
    });

    std::atomic<int> running {threads};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < warningsPerThread; ++i)
                log.log(vostrand::LogLevel::warn, QStringLiteral("worker%1").arg(t),
                        QStringLiteral("step %1 failed").arg(i % 5));
            --running;
        });
    }
    bool region = false;
    while (running.load() > 0) {
        client.flush();
        consent.storeRegionAnswer(region = !region); // the stored choice keeps reports on
        consent.setEnabled(true);
        consent.markOptOutNoteShown();
        QCoreApplication::processEvents();
    }
    for (auto& worker : workers)
        worker.join();
    for (int round = 0; round < 100 && (client.runningUploads() > 0 || !client.pendingBatches().empty()
                                        || !client.bufferedEntries().empty());
         ++round) {
        client.flush();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(client.runningUploads(), 0);
    EXPECT_EQ(uploaded + countsIn(client.pendingBatches()), threads * warningsPerThread);
    EXPECT_EQ(log.snapshot().size(), vostrand::DiagnosticLog::ringCapacity);
    log.setErrorObserver({});
}
