/*
 * Follows one logged warning from DiagnosticLog through the error client and over a local
 * connection into the service's database. The region probe runs first and stores its answer in the
 * consent object, which is then shared with the client. A fake clock and manual timers replace
 * real time, so the test decides when the flush loop fires. The log hands its records to the
 * client through an observer, which is set before the first record.
 */
#include "Platform/MemoryKeyValueStore.h"
#include "Platform/NetworkHttpTransport.h"
#include "ReferenceService/IdentityStore.h"
#include "TolvaneAccount/telemetry/ErrorFirehoseClient.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"
#include "TolvaneAccount/telemetry/GeoProbeClient.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/ReferenceServiceThread.h"
#include "support/TaskWait.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Waits for the reference service's answers: a guard against a hang, not a timing of the logic.
bool waitUntil(const std::function<bool()>& done)
{
    // Replies arrive through this thread's event loop, so it has to keep turning while the test
    // waits. done() is asked once more at the end, so a condition met in the last turn counts even
    // if the deadline has passed.
    QDeadlineTimer deadline(20s);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

} // namespace

TEST(ErrorTelemetryLoopbackTest, ALoggedWarningReachesTheServiceAndTheProbeStoresItsAnswer)
{
    identity::ServiceOptions options;
    options.eu = true;
    testsupport::ReferenceServiceThread service({}, options);
    const QUrl base(QString::fromLatin1(service.origin()));

    auto store = std::make_shared<platform::MemoryKeyValueStore>();
    tolvane::ErrorTelemetryConsent consent(store);
    consent.setEnabled(true);
    const auto probeTransport = service.transport();
    EXPECT_TRUE(testsupport::waitFor(tolvane::GeoProbeClient::probe(*probeTransport, base, consent)));
    EXPECT_EQ(consent.cachedIsEU(), true);

    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;
    tolvane::ErrorFirehoseClient::Environment environment;
    // The client gets plain pointers to the clock and the consent, so both are declared before it
    // and outlive it.
    environment.clock = &clock;
    environment.consent = &consent;
    environment.timers = timers.factory();
    environment.transport = [&service] { return service.transport(); };
    tolvane::ErrorFirehoseClient client(environment);
    client.configure(QStringLiteral("vostrand"), QStringLiteral("linux"), QStringLiteral("2.1.6"),
                     QStringLiteral("Linux 6.1.0"), QStringLiteral("install-1"), base);
    client.startFlushLoop();

    testsupport::TempTree folder;
    vostrand::DiagnosticLog log(QString::fromStdString(folder.root()), clock, vostrand::DiagnosticLog::SystemLog::off);
    log.setErrorObserver([&client](tolvane::TolvaneLogLevel level, const QString& event,
                                   const QMap<QString, QString>& fields, const std::optional<QString>& specId) {
        client.observeFromFacade(level, event, fields, specId);
    });
    log.log(vostrand::LogLevel::warn, QStringLiteral("cache"), QStringLiteral("Cache write failed after 1500 ms"));
    log.log(vostrand::LogLevel::info, QStringLiteral("cache"), QStringLiteral("Only information"));

    // The clock moves before the timers, so a callback that fires reads a time 60 s later.
    clock.advance(60s);
    timers.advance(60s);
    ASSERT_TRUE(waitUntil([&] { return client.runningUploads() == 0; }));
    EXPECT_TRUE(client.pendingBatches().empty()) << "the service accepted the batch";

    // Reads the service's own table, so the check covers what was stored and not only what was
    // sent.
    identity::IdentityStore database;
    ASSERT_EQ(database.open(service.dataFolder()), std::nullopt);
    QSqlQuery rows = database.run(QStringLiteral("SELECT body FROM error_events"));
    ASSERT_TRUE(rows.next());
    const QJsonObject event = QJsonDocument::fromJson(rows.value(0).toByteArray()).object();
    // The stored text is lower-case with 1500 replaced by <n>, so the same failure with another
    // duration gives the same template.
    EXPECT_EQ(event.value(u"message_template").toString(), u"cache write failed after <n> ms: category=cache");
    EXPECT_EQ(event.value(u"category").toString(), u"cache");
    EXPECT_EQ(event.value(u"severity").toString(), u"warn");
    EXPECT_EQ(event.value(u"count").toInt(), 1);
    EXPECT_FALSE(rows.next()) << "the info record is not reported";
    log.setErrorObserver({});
}
