/*
 * Follows an observed error through the client: scrubbed and coalesced by fingerprint into the
 * buffer, moved as a batch to the queue, then uploaded, with consent, breaker and endpoint able to
 * stop it on the way. ClientFixture supplies the clock, timers, consent store and transport, and
 * runs the flush loop on its own timers. Tests that move only the clock keep that loop still and
 * see what observing alone does, while tick() moves both. Only the last test starts the real
 * upload thread.
 */
#include "EventPump.h"

#include "Platform/MemoryKeyValueStore.h"
#include "TolvaneAccount/telemetry/ErrorFirehoseClient.h"
#include "TolvaneAccount/telemetry/ErrorScrubbing.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"
#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/QtMessageGuard.h"
#include "support/ScriptedHttpTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <numeric>

using tolvane::CoalescedEntry;
using tolvane::ErrorFirehoseClient;
using tolvane::ErrorScrubbing;
using tolvane::TolvaneLogLevel;
using testsupport::ScriptedHttpTransport;
using namespace std::chrono_literals;

namespace {

struct ClientFixture {
    explicit ClientFixture(bool configured = true)
    {
        // An explicit yes, so tests that do not deal with consent both record and upload. The
        // consent tests remove this key again.
        consent.setEnabled(true);
        ErrorFirehoseClient::Environment environment;
        environment.clock = &clock;
        environment.consent = &consent;
        environment.timers = timers.factory();
        // Hands out the same transport at each call, so the fixture sees the requests of all
        // uploads in one list.
        environment.transport = [t = transport] { return t; };
        environment.randomSeed = 11;
        client = std::make_unique<ErrorFirehoseClient>(environment);
        if (configured) {
            client->configure(QStringLiteral("vostrand"), QStringLiteral("linux"), QStringLiteral("2.1.6"),
                              QStringLiteral("Linux 6.1.0"), QStringLiteral("install-1"),
                              QUrl(QStringLiteral("http://127.0.0.1:9/prefix/")));
        }
        // Also runs for an unconfigured client, so a test can call configure() later and still
        // have its flushes.
        client->startFlushLoop();
    }

    void warn(const QString& message, const QString& category = QStringLiteral("scan"))
    {
        client->observe(QStringLiteral("warn"), category, message);
    }
    // Moves the clock and the timers together, so the flush loop runs where it falls due.
    void tick(std::chrono::milliseconds by)
    {
        // The clock goes first, so whatever a timer starts already reads the new time.
        clock.advance(by);
        timers.advance(by);
        telemetrytest::pump();
    }
    // Sums counts and not entries, because repeated messages coalesce: a hundred equal warnings
    // are one entry with count 100.
    std::int64_t bufferedCount() const
    {
        std::int64_t total = 0;
        for (const auto& e : client->bufferedEntries())
            total += e.count;
        return total;
    }
    std::int64_t pendingCount() const
    {
        std::int64_t total = 0;
        for (const auto& batch : client->pendingBatches())
            for (const auto& e : batch)
                total += e.count;
        return total;
    }
    // Adds up the events of all requests, so a batch that is retried counts once per attempt. The
    // sum equals the observations sent only where each upload succeeds at once.
    std::int64_t uploadedCount() const
    {
        std::int64_t total = 0;
        for (const auto& request : transport->requests())
            for (const auto& event : QJsonDocument::fromJson(request.body).object().value(u"events").toArray())
                total += event.toObject().value(u"count").toInteger();
        return total;
    }
    QJsonObject body(qsizetype index) const { return QJsonDocument::fromJson(transport->requests().at(index).body).object(); }

    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;
    std::shared_ptr<platform::MemoryKeyValueStore> store = std::make_shared<platform::MemoryKeyValueStore>();
    tolvane::ErrorTelemetryConsent consent {store};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    // Declared last and so destroyed first, since the client was given plain pointers to the clock
    // and the consent above.
    std::unique_ptr<ErrorFirehoseClient> client;
};

QString numbered(int i)
{
    return QStringLiteral("failure number %1").arg(i); // three digits at most: kept by the scrubbing
}

} // namespace

TEST(ErrorFirehoseClientTest, ObserveFromFacadeBuildsSeverityMessageAndCategory)
{
    struct Case {
        TolvaneLogLevel level;
        QMap<QString, QString> fields;
        const char* severity; // empty: nothing recorded
        const char* category;
        const char* messageTemplate;
    };
    // The category comes from the field "class", else from "category", else it is "auth". The
    // fields are also appended to the message sorted by key, and the whole is lower-cased, so
    // "Two" becomes "two".
    const Case cases[] = {
        {TolvaneLogLevel::debug, {{"category", "scan"}}, "", "", ""},
        {TolvaneLogLevel::info, {{"category", "scan"}}, "", "", ""},
        {TolvaneLogLevel::warning, {}, "warn", "auth", "scan went wrong"},
        {TolvaneLogLevel::error, {{"category", "cache"}}, "error", "cache", "scan went wrong: category=cache"},
        {TolvaneLogLevel::warning, {{"class", "a"}, {"category", "b"}}, "warn", "a",
         "scan went wrong: category=b class=a"},
        {TolvaneLogLevel::error, {{"zeta", "1"}, {"alpha", "Two"}}, "error", "auth",
         "scan went wrong: alpha=two zeta=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageTemplate);
        ClientFixture f;
        f.client->observeFromFacade(c.level, QStringLiteral("Scan went WRONG"), c.fields);
        const auto entries = f.client->bufferedEntries();
        // An empty C string has its terminator as first character, so this is true for the debug
        // and info rows.
        if (!*c.severity) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].severity, QLatin1String(c.severity));
        EXPECT_EQ(entries[0].category, QLatin1String(c.category));
        EXPECT_EQ(entries[0].messageTemplate, QLatin1String(c.messageTemplate));
        EXPECT_EQ(entries[0].specId, std::nullopt);
        EXPECT_EQ(entries[0].topFrames, std::nullopt);
        EXPECT_EQ(entries[0].frameDigest, std::nullopt);
    }
}

TEST(ErrorFirehoseClientTest, BreakerSilencesTheHundredAndFirstForFiveMinutes)
{
    // Only the clock moves in this test. The flush loop stays idle, so a batch in the queue can
    // only have been put there by observing.
    ClientFixture f;
    for (int i = 0; i < 100; ++i) {
        f.warn(QStringLiteral("disk read failed"));
        // A hundred steps of 50 ms take 5 s, close enough together for the breaker to count them
        // as one burst.
        f.clock.advance(50ms);
    }
    ASSERT_EQ(f.client->bufferedEntries().size(), 1u);
    EXPECT_EQ(f.client->bufferedEntries()[0].count, 100);
    // A different fingerprint, which shows below that the trip empties the whole buffer and not
    // just the entry that tripped.
    f.warn(QStringLiteral("Other problem here"), QStringLiteral("io"));

    f.warn(QStringLiteral("disk read failed"));
    EXPECT_TRUE(f.client->bufferedEntries().empty()) << "the trip sends the whole buffer to the queue";
    ASSERT_EQ(f.client->pendingBatches().size(), 1u);
    EXPECT_EQ(f.client->pendingBatches()[0].size(), 2u);
    // 100 disk warnings plus the other problem. The observation that trips the breaker is itself
    // not recorded, or this would be 102.
    EXPECT_EQ(f.pendingCount(), 101);

    // Goes on warning each second up to 299 s after the trip. These silenced calls must not
    // prolong the silence, which the check at 301 s would show.
    for (int i = 0; i < 299; ++i) {
        f.clock.advance(1s);
        f.warn(QStringLiteral("disk read failed"));
    }
    EXPECT_TRUE(f.client->bufferedEntries().empty());
    EXPECT_EQ(f.pendingCount(), 101);

    f.clock.advance(2s);
    f.warn(QStringLiteral("disk read failed"));
    ASSERT_EQ(f.client->bufferedEntries().size(), 1u);
    // A count of 1 shows that what was silenced is lost and not added afterwards.
    EXPECT_EQ(f.client->bufferedEntries()[0].count, 1);
}

TEST(ErrorFirehoseClientTest, ObservationsElevenSecondsApartNeverTripAndAllAreSent)
{
    ClientFixture f;
    f.transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(202); });
    for (int i = 0; i < 150; ++i) {
        f.warn(QStringLiteral("disk read failed"));
        // 150 steps of 11 s make 1650 s, or 27 whole minutes, so the flush loop has ample occasion
        // for more than 20 requests.
        f.tick(11s);
    }
    // At any moment an observation sits in exactly one of these places. A smaller sum means one
    // was lost, a larger one that it was kept after its upload.
    EXPECT_EQ(f.uploadedCount() + f.pendingCount() + f.bufferedCount(), 150);
    EXPECT_GT(f.transport->requests().size(), 20);
}

TEST(ErrorFirehoseClientTest, WindowRollAndFiftyEntryCutMoveTheBufferToTheQueue)
{
    ClientFixture f;
    f.warn(QStringLiteral("first problem seen"));
    f.clock.advance(60s);
    f.warn(QStringLiteral("second problem seen"));
    EXPECT_TRUE(f.client->pendingBatches().empty()) << "exactly 60 s is still the same window";
    f.clock.advance(1ms);
    // Now 60.001 s after the first warning. The roll happens before this one is recorded, so the
    // queued batch holds the first two and the third opens a new window.
    f.warn(QStringLiteral("third problem seen"));
    ASSERT_EQ(f.client->pendingBatches().size(), 1u);
    EXPECT_EQ(f.client->pendingBatches()[0].size(), 2u);
    ASSERT_EQ(f.client->bufferedEntries().size(), 1u);
    EXPECT_EQ(f.client->bufferedEntries()[0].messageTemplate, u"third problem seen");

    ClientFixture cut;
    for (int i = 0; i < 49; ++i)
        cut.warn(numbered(i));
    EXPECT_TRUE(cut.client->pendingBatches().empty());
    // The fiftieth distinct entry cuts the buffer at once, without waiting for a flush or another
    // observation.
    cut.warn(numbered(49));
    ASSERT_EQ(cut.client->pendingBatches().size(), 1u);
    EXPECT_EQ(cut.client->pendingBatches()[0].size(), 50u);
    EXPECT_TRUE(cut.client->bufferedEntries().empty());
}

TEST(ErrorFirehoseClientTest, TheQueueKeepsTheNewestTenBatches)
{
    ClientFixture f;
    // 550 distinct messages at 50 per batch make eleven batches. Numbers 0 to 49 form the first,
    // which has to give way to the eleventh.
    for (int i = 0; i < 550; ++i)
        f.warn(numbered(i));
    const auto pending = f.client->pendingBatches();
    ASSERT_EQ(pending.size(), 10u);
    for (const auto& batch : pending) {
        for (const auto& entry : batch)
            EXPECT_NE(entry.messageTemplate, u"failure number 0") << "the oldest batch was dropped";
    }
}

TEST(ErrorFirehoseClientTest, EntriesKeepTheirFirstValuesAndCutTemplatesByCharacter)
{
    ClientFixture f;
    QString longMessage;
    // Each round adds a letter and a combining accent: 600 UTF-16 units in all, but 300 characters
    // as a reader sees them. A cut by units would end far too early and could part a letter from
    // its accent.
    for (int i = 0; i < 300; ++i)
        longMessage += QString::fromUtf16(u"e\u0301");
    const std::runtime_error error("x");
    f.client->observe(QStringLiteral("error"), QStringLiteral("io"), longMessage, &error, QStringLiteral("first"),
                      QStringList {QStringLiteral("a()"), QStringLiteral("b()"), QStringLiteral("c()"),
                                   QStringLiteral("d()")},
                      std::vector<tolvane::BreadcrumbEntry> {{"t1", "info", "c", "m"}});
    f.clock.advance(5s);
    const std::logic_error other("y");
    // Still the same entry despite another exception type, another spec id and "a(1)" for "a()":
    // none of these may split the fingerprint.
    f.client->observe(QStringLiteral("error"), QStringLiteral("io"), longMessage, &other, QStringLiteral("second"),
                      QStringList {QStringLiteral("a(1)"), QStringLiteral("b()"), QStringLiteral("c()")},
                      std::vector<tolvane::BreadcrumbEntry> {{"t2", "warn", "c", "n"}});
    f.clock.advance(5s);
    f.client->observe(QStringLiteral("error"), QStringLiteral("io"), longMessage, &other, std::nullopt,
                      QStringList {QStringLiteral("a()"), QStringLiteral("b()"), QStringLiteral("c()")});

    const auto entries = f.client->bufferedEntries();
    ASSERT_EQ(entries.size(), 1u);
    const CoalescedEntry& e = entries[0];
    EXPECT_EQ(e.count, 3);
    EXPECT_EQ(e.specId, u"first");
    EXPECT_EQ(e.exceptionType, u"runtime_error");
    // The first observation passed four frames, and only the top three are kept.
    EXPECT_EQ(e.topFrames, (QStringList {QStringLiteral("a()"), QStringLiteral("b()"), QStringLiteral("c()")}));
    EXPECT_EQ(ErrorScrubbing::characterCount(e.messageTemplate), 256);
    // Two steps of 5 s. firstSeen stays with the first observation, while lastSeen moves with each
    // later one.
    EXPECT_EQ(e.lastSeen - e.firstSeen, 10s);
    ASSERT_TRUE(e.breadcrumbs);
    // The third observation carried no breadcrumbs and must not erase those of the second.
    EXPECT_EQ(e.breadcrumbs->at(0).ts, u"t2") << "the latest observation that carried breadcrumbs";
    // The fingerprint is taken from the full template, before the cut to 256 characters. Computing
    // it from the stored template would give another value.
    const QString fullTemplate = ErrorScrubbing::normalizeMessage(longMessage, QStringLiteral("runtime_error"));
    EXPECT_EQ(e.fingerprint, ErrorScrubbing::fingerprint(u"vostrand"_qs, u"linux"_qs, u"error"_qs, u"io"_qs,
                                                         fullTemplate, e.frameDigest));
}

TEST(ErrorFirehoseClientTest, ConfigureChangesFingerprintsAndAnEmptyUrlRecordsNothing)
{
    ClientFixture f(false);
    // Observed before configure(), so it is recorded under the app slug "unknown". The same
    // message afterwards gets a different fingerprint and hence an entry of its own.
    f.warn(QStringLiteral("same message here"));
    f.client->configure(QStringLiteral("vostrand"), std::nullopt, QStringLiteral("2.1.6"), std::nullopt,
                        QStringLiteral("id"), QUrl(QStringLiteral("http://127.0.0.1:9")));
    f.warn(QStringLiteral("same message here"));
    auto entries = f.client->bufferedEntries();
    ASSERT_EQ(entries.size(), 2u);
    QStringList prints {entries[0].fingerprint, entries[1].fingerprint};
    // Looks the fingerprint up among both entries, so the test does not depend on their order in
    // the buffer.
    EXPECT_TRUE(prints.contains(ErrorScrubbing::fingerprint(u"unknown"_qs, u"linux"_qs, u"warn"_qs, u"scan"_qs,
                                                            u"same message here"_qs, std::nullopt)));

    ClientFixture off;
    off.client->configure(QStringLiteral("vostrand"), std::nullopt, QStringLiteral("2.1.6"), std::nullopt,
                          QStringLiteral("id"), QUrl());
    off.warn(QStringLiteral("same message here"));
    off.tick(60s);
    // Neither buffer nor queue holds anything after a full flush interval: with an empty URL the
    // warning was not recorded at all, rather than recorded and held.
    EXPECT_TRUE(off.client->bufferedEntries().empty());
    EXPECT_TRUE(off.client->pendingBatches().empty());
    EXPECT_TRUE(off.transport->requests().isEmpty());
}

// Error events carry the install's daily token and what went wrong: never in the clear to another computer.
TEST(ErrorFirehoseClientTest, APlainHttpEndpointOnAnotherHostRecordsAndSendsNothing)
{
    const struct {
        QUrl base;
        bool sends;
    } cases[] = {
        {QUrl(QStringLiteral("http://telemetry.example.org/")), false},
        {QUrl(QStringLiteral("http://10.0.0.2:9/")), false},
        {QUrl(QStringLiteral("https://telemetry.example.org/")), true},
        {QUrl(QStringLiteral("http://127.0.0.1:9/")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.toString().toStdString());
        // Left unconfigured so that the warning guard below is in place before configure() sees
        // the endpoint.
        ClientFixture f(false);
        f.transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
        testsupport::ExpectQtWarning warning(QStringLiteral("error telemetry off: the endpoint is not secure"));
        f.client->configure(QStringLiteral("vostrand"), QStringLiteral("linux"), QStringLiteral("2.1.6"),
                            QStringLiteral("Linux 6.1.0"), QStringLiteral("install-1"), c.base);
        f.warn(QStringLiteral("disk went away"));
        f.tick(60s);
        // An insecure endpoint warns once, although a warning is observed and a flush falls due
        // after it.
        EXPECT_EQ(warning.seen().size(), c.sends ? 0 : 1);
        EXPECT_EQ(f.transport->requests().isEmpty(), !c.sends);
        if (!c.sends) {
            EXPECT_TRUE(f.client->pendingBatches().empty());
        }
    }
}

TEST(ErrorFirehoseClientTest, ConsentGatesRecordingAndUpload)
{
    struct Case {
        std::optional<bool> choice;
        std::optional<bool> isEU;
        bool recorded;
        bool uploaded;
    };
    // An explicit choice decides alone, whatever the region. Without one, an EU answer stops
    // everything, a non-EU answer allows everything, and an unknown region records but holds the
    // upload back.
    const Case cases[] = {
        {true, true, true, true},          {true, false, true, true},        {true, std::nullopt, true, true},
        {false, true, false, false},       {false, false, false, false},     {false, std::nullopt, false, false},
        {std::nullopt, true, false, false}, {std::nullopt, false, true, true},
        {std::nullopt, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "choice " << (c.choice ? int(*c.choice) : -1) << " eu "
                                        << (c.isEU ? int(*c.isEU) : -1));
        ClientFixture f;
        // The choice changes after the client was built, so this also shows that consent is read
        // when an error arrives and not just at construction.
        f.store->remove(tolvane::ErrorTelemetryConsent::Keys::enabled);
        if (c.choice)
            f.store->setValue(tolvane::ErrorTelemetryConsent::Keys::enabled, *c.choice);
        if (c.isEU)
            f.consent.storeRegionAnswer(*c.isEU);
        f.transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(202); });
        f.warn(QStringLiteral("something failed"));
        // Taken before the tick, because the flush moves the entry out of the buffer.
        const bool recordedNow = !f.client->bufferedEntries().empty();
        f.tick(60s);
        EXPECT_EQ(recordedNow, c.recorded);
        EXPECT_EQ(!f.transport->requests().isEmpty(), c.uploaded);
        // Only the row with neither choice nor region leaves a batch waiting. In the others it was
        // uploaded or never recorded.
        EXPECT_EQ(f.client->pendingBatches().size(), c.recorded && !c.uploaded ? 1u : 0u);
    }
}

TEST(ErrorFirehoseClientTest, HeldBatchesLeaveOnANonEuAnswerAndGoOnAnEuOne)
{
    for (const bool isEU : {false, true}) {
        ClientFixture f;
        f.store->remove(tolvane::ErrorTelemetryConsent::Keys::enabled);
        f.transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(202); });
        f.warn(QStringLiteral("something failed"));
        f.tick(60s);
        // With neither choice nor region known, the flush has moved the entry to the queue but may
        // not send it.
        ASSERT_EQ(f.client->pendingBatches().size(), 1u);
        f.consent.storeRegionAnswer(isEU);
        f.tick(60s);
        EXPECT_TRUE(f.client->pendingBatches().empty());
        // The queue is empty in both cases, so the request count tells them apart: a non-EU answer
        // sends the held batch, an EU answer discards it.
        EXPECT_EQ(f.transport->requests().size(), isEU ? 0 : 1);
    }
}

TEST(ErrorFirehoseClientTest, SwitchingOffMidRetryForgetsEverything)
{
    ClientFixture f;
    f.transport->enqueue(ScriptedHttpTransport::reply(503));
    f.warn(QStringLiteral("something failed"));
    // The flush sends the first warning, and its 503 leaves that upload waiting for a retry.
    f.tick(60s);
    ASSERT_EQ(f.transport->requests().size(), 1);
    f.warn(QStringLiteral("another thing failed"));
    // More than 60 s later the window rolls: the second warning goes to the queue and the third to
    // the buffer. With the waiting retry, data now sits in all three places that switching off has
    // to clear.
    f.clock.advance(61s);
    f.warn(QStringLiteral("third thing failed"));
    ASSERT_FALSE(f.client->pendingBatches().empty());

    f.consent.setEnabled(false);
    // Checked without a tick or pump in between, so buffer and queue must be cleared within
    // setEnabled() itself.
    EXPECT_TRUE(f.client->bufferedEntries().empty());
    EXPECT_TRUE(f.client->pendingBatches().empty());
    // Long enough for the pending retry to fall due, which then has to end without another
    // request.
    f.tick(300s);
    EXPECT_EQ(f.transport->requests().size(), 1) << "the retry was dropped";
    EXPECT_EQ(f.client->runningUploads(), 0);
    f.warn(QStringLiteral("not recorded now"));
    EXPECT_TRUE(f.client->bufferedEntries().empty());
}

TEST(ErrorFirehoseClientTest, AFailedUploadReturnsToTheHeadAndIsSentAgainWithNewIds)
{
    ClientFixture f;
    for (int i = 0; i < 4; ++i)
        f.transport->enqueue(ScriptedHttpTransport::reply(503));
    // Answers whatever comes after the four queued failures, so the fifth request succeeds.
    f.transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
    f.clock.set(platform::Clock::TimePoint(std::chrono::seconds(1767311940))); // 2026-01-01T23:59:00Z
    f.warn(QStringLiteral("something failed"));
    f.tick(60s); // flush at midnight: attempt 1 (the 60 s loop ticks every minute from here)
    // Three retries within 240 s, the last failing; flushes of an empty buffer meanwhile start nothing.
    for (int second = 0; second < 240 && f.transport->requests().size() < 4; ++second)
        f.tick(1s);
    EXPECT_EQ(f.transport->requests().size(), 4);
    EXPECT_EQ(f.client->pendingBatches().size(), 1u);
    EXPECT_EQ(f.client->runningUploads(), 0);
    f.tick(60s);
    ASSERT_EQ(f.transport->requests().size(), 5);
    EXPECT_TRUE(f.client->pendingBatches().empty());
    // The retries within one upload share their ids, but a batch taken from the queue again is a
    // new upload with a new batch id.
    EXPECT_NE(f.body(4).value(u"batch_id"), f.body(0).value(u"batch_id"));

    const platform::HttpRequest& request = f.transport->lastRequest();
    // The path prefix of the base URL is kept, and its trailing slash does not double the one
    // before "api".
    EXPECT_EQ(request.url.toString(), u"http://127.0.0.1:9/prefix/api/error-events");
    const QJsonObject batch = f.body(4);
    EXPECT_EQ(batch.value(u"app_slug").toString(), u"vostrand");
    EXPECT_EQ(batch.value(u"platform").toString(), u"linux");
    EXPECT_EQ(batch.value(u"app_version").toString(), u"2.1.6");
    EXPECT_EQ(batch.value(u"os_version").toString(), u"Linux 6.1.0");
    // Observed on 1 January but flushed at midnight, so the token is that of 2 January: the day of
    // the flush counts, not the day of the error.
    EXPECT_EQ(batch.value(u"daily_token").toString(),
              ErrorScrubbing::computeDailyToken(u"install-1"_qs, u"2026-01-02"_qs))
        << "the token of the day the batch left the queue";
}

TEST(ErrorFirehoseClientTest, ExpiredBreakerStatesArePrunedPastAThousand)
{
    ClientFixture f;
    for (int i = 0; i < 1000; ++i)
        f.warn(QStringLiteral("failure %1 of kind %2").arg(i % 100).arg(i / 100));
    EXPECT_EQ(f.client->breakerStateCount(), 1000u);
    f.clock.advance(11s);
    // The 1001st state passes the threshold and sets off the pruning. After 11 s the thousand
    // older ones have expired, so only the new one remains.
    f.warn(QStringLiteral("a new failure kind"));
    EXPECT_EQ(f.client->breakerStateCount(), 1u);
}

TEST(ErrorFirehoseClientTest, TheUploadThreadStartsOnceAndStopsWithinItsWait)
{
    // A fresh store holds neither a choice nor a region, a state in which errors are recorded but
    // not uploaded. That is why the observation at the end still reaches the buffer.
    auto store = std::make_shared<platform::MemoryKeyValueStore>();
    tolvane::ErrorTelemetryConsent consent(store);
    ErrorFirehoseClient::Environment environment;
    environment.consent = &consent;
    // Like the shared one, never destroyed once started, and like it held for the process's life (not leaked).
    static ErrorFirehoseClient* client = nullptr;
    client = new ErrorFirehoseClient(environment);
    client->start();
    // A second start() must be harmless while the thread runs.
    client->start();
    EXPECT_TRUE(client->uploadThreadRunning());
    // The argument bounds how long stop() waits for the thread to end.
    client->stop(5s);
    EXPECT_FALSE(client->uploadThreadRunning());
    client->start();
    EXPECT_FALSE(client->uploadThreadRunning()) << "no restart after stop";
    // Stopping ends the uploads only; observing needs no thread and goes on filling the buffer.
    client->observe(QStringLiteral("warn"), QStringLiteral("scan"), QStringLiteral("still recorded here"));
    EXPECT_EQ(client->bufferedEntries().size(), 1u);
}
