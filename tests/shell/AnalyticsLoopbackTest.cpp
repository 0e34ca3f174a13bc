/*
 * Sends one tracked event through the analytics code to a local reference service and reads the
 * service's database to see what arrived. The event takes two routes: a mirrored copy lands in
 * app_events, and the client's batch lands in analytics_events. Analytics is reached through
 * static calls, so an environment must be installed before setup() and track(), and is uninstalled
 * at the end.
 */
#include "Platform/NetworkHttpTransport.h"
#include "Platform/UrlJoin.h"
#include "ReferenceService/IdentityStore.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/analytics/HttpAnalyticsClient.h"
#include "Vostrand/settings/SettingsStore.h"
#include "support/ReferenceServiceThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vostrand;

namespace {

// Runs the event loop until `done` holds; the bound only keeps a broken test from hanging.
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds however late it
    // is. Each pass handles events for at most 10 ms before looking again.
    while (!done()) {
        if (timer.elapsed() > 20'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

TEST(AnalyticsOverLoopback, AMirroredEventReachesAppEventsAndTheIngestionEndpoint)
{
    testsupport::ReferenceServiceThread service;
    const QUrl origin(QString::fromLatin1(service.origin()));
    QTemporaryDir folder;
    SettingsStore settings(folder.filePath(QStringLiteral("settings.json")));
    auto transport = service.transport();
    auto client = std::make_shared<HttpAnalyticsClient>(transport);
    // An install id remembered from an earlier test in this process would otherwise be used
    // instead of one from the empty storage below.
    tolvane::TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();

    Analytics::Environment environment;
    // Only the address is handed over, so settings has to outlive the installed environment.
    environment.settings = &settings;
    environment.client = client;
    environment.installMetrics = std::make_shared<tolvane::TolvaneInstallMetrics>(
        std::make_shared<tolvane::InMemoryStorage>(), QString());
    environment.transport = transport;
    environment.identityUrl = origin;
    environment.projectKey = QStringLiteral("local");
    environment.ingestionUrl = platform::joinUrl(origin, u"api/analytics");
    Analytics::install(std::move(environment));
    Analytics::setup();
    Analytics::track(QStringLiteral("scan_completed"), {{QStringLiteral("file_count"), 3}});

    identity::IdentityStore reader;
    // The result of open() tests true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(reader.open(service.dataFolder()));
    const auto count = [&reader](const char* table, const char* event) {
        // A table name cannot be bound as a parameter, so it is put into the text and must stay a
        // literal of this test; the event name is bound.
        return reader.scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE event = ?").arg(QLatin1String(table)),
                             {QString::fromLatin1(event)})
            .toInt();
    };
    ASSERT_TRUE(spinUntil([&] { return count("app_events", "scan_completed") == 1; }));
    const QJsonObject mirrored = QJsonDocument::fromJson(
        reader.scalar(QStringLiteral("SELECT body FROM app_events WHERE event = 'scan_completed'")).toByteArray()).object();
    EXPECT_EQ(mirrored.value(QStringLiteral("distinct_id")).toString(), Analytics::deviceDistinctID());
    EXPECT_EQ(mirrored.value(QStringLiteral("properties")).toObject().value(QStringLiteral("file_count")).toInt(), 3);

    // The rows in analytics_events are counted only after the flush reports success; the 30
    // seconds are a limit, not a pause.
    EXPECT_TRUE(client->flushBeforeQuit(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    // The same event bears a prefix in this table, while app_events keeps the plain name.
    EXPECT_EQ(count("analytics_events", "vostrand_scan_completed"), 1);
    EXPECT_EQ(count("analytics_events", "$app_opened"), 1);
    EXPECT_EQ(count("analytics_events", "$app_closed"), 1);
    // The mirrored body was checked against the same id, so both routes must name the same device.
    EXPECT_EQ(reader.scalar(QStringLiteral("SELECT distinct_id FROM analytics_events WHERE event = '$app_opened'")),
              QVariant(Analytics::deviceDistinctID()));
    Analytics::uninstall();
    tolvane::TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
}
