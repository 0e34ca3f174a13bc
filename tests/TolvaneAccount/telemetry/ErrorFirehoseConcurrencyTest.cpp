#include "Platform/MemoryKeyValueStore.h"
#include "TolvaneAccount/telemetry/ErrorFirehoseClient.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"
#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/ScriptedHttpTransport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Observers on eight threads, configure calls, flushes with uploads and consent withdrawals all at once: meant for
// the ThreadSanitizer build as much as for the default one. Nothing may deadlock or crash, and after the last
// withdrawal nothing recorded before it may remain.
TEST(ErrorFirehoseConcurrencyTest, ObserversConfigureFlushesAndWithdrawalsRunTogether)
{
    testsupport::FakeClock clock;
    auto store = std::make_shared<platform::MemoryKeyValueStore>();
    tolvane::ErrorTelemetryConsent consent(store);
    consent.setEnabled(true);
    testsupport::ManualOneShotTimers timers;
    auto transport = std::make_shared<testsupport::ScriptedHttpTransport>();
    transport->setFallback([](const platform::HttpRequest&) { return testsupport::ScriptedHttpTransport::reply(202); });
    tolvane::ErrorFirehoseClient::Environment environment;
    environment.clock = &clock;
    environment.consent = &consent;
    environment.timers = timers.factory();
    environment.transport = [transport] { return transport; };
    environment.randomSeed = 5;
    tolvane::ErrorFirehoseClient client(environment);

    std::atomic<bool> stop {false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                client.observeFromFacade(tolvane::TolvaneLogLevel::warning, QStringLiteral("step %1 failed").arg(i % 60),
                                         {{QStringLiteral("category"), QStringLiteral("worker%1").arg(t)}});
                if (i % 50 == 0)
                    clock.advance(1s);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i)
            client.configure(QStringLiteral("vostrand"), QStringLiteral("linux"), QStringLiteral("2.1.%1").arg(i % 3),
                             std::nullopt, QStringLiteral("install"), QUrl(QStringLiteral("http://127.0.0.1:9")));
    });
    // Runs until uploads and withdrawals have overlapped the observers a few times, however the threads are scheduled.
    int withdrawals = 0;
    for (int round = 0; round < 1000000 && (transport->requests().size() < 20 || withdrawals < 5); ++round) {
        client.flush();
        QCoreApplication::processEvents();
        if (round % 40 == 39) {
            consent.setEnabled(false);
            consent.setEnabled(true);
            ++withdrawals;
        }
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    consent.setEnabled(false);
    EXPECT_TRUE(client.bufferedEntries().empty());
    EXPECT_TRUE(client.pendingBatches().empty());
    for (int round = 0; round < 100 && client.runningUploads() > 0; ++round)
        QCoreApplication::processEvents();
    EXPECT_EQ(client.runningUploads(), 0);
    EXPECT_GE(transport->requests().size(), 20);
}
