/*
 * Tests the HTTP client that queues analytics events and posts them in batches. A captured event
 * waits in the queue until fifty are waiting or a thirty-second timer fires; the answer then
 * decides whether the batch is dropped or kept for a retry. The transport is scripted and the
 * timers are moved by hand, so a test captures events, advances the timers, lets the answers
 * arrive and then reads the recorded requests. A client must be configured with a key and an
 * acceptable address and then started before it queues anything.
 */
#include "Vostrand/analytics/HttpAnalyticsClient.h"

#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/QtMessageGuard.h"
#include "support/ScriptedHttpTransport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::ScriptedHttpTransport;
using vostrand::AnalyticsClientConfiguration;
using vostrand::HttpAnalyticsClient;

namespace {

// Gives each test its own transport, clock, timers and client, so that request numbers begin at 0
// and no queue is carried over.
class HttpAnalyticsClientTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;
    // Declared last because it is built from the three members above; it is also destroyed before
    // them.
    HttpAnalyticsClient client {transport, clock, timers.factory()};

    // Lifecycle events are off by default, so that a batch holds only what the test captured. With
    // them on, "$app_opened" takes the first place in the queue.
    void start(bool lifecycle = false, QString key = QStringLiteral("local"),
               QUrl url = QUrl(QStringLiteral("http://127.0.0.1:9/api/analytics")))
    {
        client.configure(AnalyticsClientConfiguration{key, url, QStringLiteral("dev_anon"), lifecycle});
        client.start();
    }
    // Names the events "e" plus their number. A second call passes the next number as from, so
    // that names stay unique and order can be checked.
    void captureMany(int count, int from = 0)
    {
        for (int i = from; i < from + count; ++i)
            client.capture(QStringLiteral("e%1").arg(i), {{"n", i}});
    }
    // Lets the scripted answers arrive.
    static void settle()
    {
        // Handling one answer may queue further work, such as the next batch, so a single round
        // would not be enough. The manual timers move only through advance, not through this loop.
        for (int i = 0; i < 100; ++i)
            QCoreApplication::processEvents();
    }
    // Requests are numbered from 0 in the order they were sent. A body that is not valid JSON
    // yields an empty array, so the size checks fail instead of crashing.
    QJsonArray events(qsizetype request) const
    {
        return QJsonDocument::fromJson(transport->requests()[request].body).object().value("events").toArray();
    }
    QStringList names(qsizetype request) const
    {
        QStringList result;
        for (const QJsonValue& e : events(request))
            result << e.toObject().value("event").toString();
        return result;
    }
    QStringList uuids(qsizetype request) const
    {
        QStringList result;
        for (const QJsonValue& e : events(request))
            result << e.toObject().value("uuid").toString();
        return result;
    }
};

// Steps to one millisecond before the interval and then over it, 29,999 + 1 = 30,000 ms, and
// checks the body of the batch field by field.
TEST_F(HttpAnalyticsClientTest, BatchesGoOutEveryThirtySecondsWithTheWireFields)
{
    transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
    start(true);
    client.identify(QStringLiteral("ta_1"));
    client.capture(QStringLiteral("vostrand_scan_completed"), {{"distinct_id", "dev_own"}, {"files", 3}});
    timers.advance(29'999ms);
    settle();
    EXPECT_TRUE(transport->requests().isEmpty());
    timers.advance(1ms);
    settle();
    ASSERT_EQ(transport->requests().size(), 1);
    const platform::HttpRequest& request = transport->requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, QUrl(QStringLiteral("http://127.0.0.1:9/api/analytics")));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("project_key").toString(), QStringLiteral("local"));
    const QJsonArray sent = body.value("events").toArray();
    // Two events from one explicit capture: starting with lifecycle events on had already queued
    // "$app_opened".
    ASSERT_EQ(sent.size(), 2);
    const QJsonObject opened = sent[0].toObject();
    EXPECT_EQ(opened.value("event").toString(), QStringLiteral("$app_opened"));
    EXPECT_EQ(opened.value("distinct_id").toString(), QStringLiteral("dev_anon")) << "captured before identify";
    const QJsonObject scan = sent[1].toObject();
    EXPECT_EQ(scan.value("event").toString(), QStringLiteral("vostrand_scan_completed"));
    EXPECT_EQ(scan.value("distinct_id").toString(), QStringLiteral("dev_own")) << "the event's own id wins";
    // The time comes from the clock handed to the client, written in UTC with milliseconds.
    EXPECT_EQ(scan.value("timestamp").toString(), QStringLiteral("2026-01-01T00:00:00.000Z"));
    EXPECT_EQ(scan.value("properties").toObject().value("files").toInt(), 3);
    // Lower-case hexadecimal without the braces that QUuid::toString adds by default.
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid.match(scan.value("uuid").toString()).hasMatch());
    EXPECT_NE(scan.value("uuid"), opened.value("uuid"));
    EXPECT_EQ(client.queuedCount(), 0u);

    timers.advance(30s);
    settle();
    EXPECT_EQ(transport->requests().size(), 1) << "nothing waiting, nothing sent";
}

// The size limit works without the timer, which is never advanced here: 49 events wait, and the
// fiftieth sends them as one batch.
TEST_F(HttpAnalyticsClientTest, FiftyWaitingEventsGoAtOnce)
{
    transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
    start();
    captureMany(49);
    settle();
    EXPECT_TRUE(transport->requests().isEmpty());
    captureMany(1, 49);
    settle();
    ASSERT_EQ(transport->requests().size(), 1);
    EXPECT_EQ(events(0).size(), 50);
    EXPECT_EQ(names(0).front(), QStringLiteral("e0"));
    EXPECT_EQ(client.queuedCount(), 0u);
}

// One kind of answer to the first batch, and whether its events must stay in the queue afterwards.
struct FailureCase {
    const char* label;
    std::function<void(ScriptedHttpTransport&)> answer;
    bool kept;
};

// Server errors, network errors, timeouts and redirects keep the batch for a retry; 400 and 401
// drop it, so a refused batch cannot block the queue.
TEST_F(HttpAnalyticsClientTest, FailedBatchesAreKeptWithTheirUuidsAndRefusedOnesDropped)
{
    const FailureCase cases[] = {
        {"503", [](ScriptedHttpTransport& t) { t.enqueue(ScriptedHttpTransport::reply(503, "<html>")); }, true},
        {"no answer", [](ScriptedHttpTransport& t) { t.enqueue(platform::TransportError::ofNetwork(1)); }, true},
        {"timeout", [](ScriptedHttpTransport& t) {
             t.enqueue(platform::TransportError::ofTransport(platform::TransportError::timedOut));
         }, true},
        {"redirect", [](ScriptedHttpTransport& t) { t.enqueue(ScriptedHttpTransport::reply(302)); }, true},
        {"400", [](ScriptedHttpTransport& t) { t.enqueue(ScriptedHttpTransport::reply(400, "garbage")); }, false},
        {"401", [](ScriptedHttpTransport& t) { t.enqueue(ScriptedHttpTransport::reply(401)); }, false},
    };
    for (const FailureCase& c : cases) {
        // A transport and timers for each row, so the absolute request numbers below hold and no
        // timer is left over from the row before.
        auto scripted = std::make_shared<ScriptedHttpTransport>();
        // Answers the requests that come after the one scripted answer, so the retry and the later
        // batches succeed.
        scripted->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
        testsupport::ManualOneShotTimers manual;
        HttpAnalyticsClient subject(scripted, clock, manual.factory());
        subject.configure(AnalyticsClientConfiguration{"local", QUrl("http://127.0.0.1:9/api/analytics"), "dev_a", false});
        subject.start();
        c.answer(*scripted);
        for (int i = 0; i < 50; ++i)
            subject.capture(QStringLiteral("e%1").arg(i), {});
        settle();
        ASSERT_EQ(scripted->requests().size(), 1) << c.label;
        EXPECT_EQ(subject.queuedCount(), c.kept ? 50u : 0u) << c.label;
        // A full queue again does not bring the retry forward.
        for (int i = 50; i < 100; ++i)
            subject.capture(QStringLiteral("e%1").arg(i), {});
        settle();
        // With the first 50 kept, 100 events are now waiting but still only one request was made:
        // after a failure the size limit does not trigger. If the first 50 were dropped, the next
        // 50 form a full batch and go at once as request two.
        EXPECT_EQ(scripted->requests().size(), c.kept ? 1 : 2) << c.label;
        if (!c.kept)
            continue;
        manual.advance(30s);
        settle();
        // The timer sends the kept 50 again, and their success lets the other 50 follow directly:
        // 1 + 2 = 3 requests.
        ASSERT_EQ(scripted->requests().size(), 3) << c.label;
        const auto first = QJsonDocument::fromJson(scripted->requests()[0].body).object().value("events").toArray();
        const auto retry = QJsonDocument::fromJson(scripted->requests()[1].body).object().value("events").toArray();
        // The unchanged uuids let the receiver recognize events it may already have stored before
        // the first answer was lost.
        EXPECT_EQ(first, retry) << c.label << ": the same events with the same uuids";
        EXPECT_EQ(subject.queuedCount(), 0u) << c.label;
    }
}

// While batches fail, the queue is capped and gives up its oldest events. Of e0 to e1099 the first
// hundred go, leaving e100 to e1099.
TEST_F(HttpAnalyticsClientTest, AtMostAThousandEventsWaitAndTheOldestGo)
{
    transport->setFallback([](const platform::HttpRequest&) -> platform::HttpReply {
        throw platform::TransportError::ofNetwork(1);
    });
    start();
    captureMany(1100);
    settle();
    EXPECT_EQ(client.queuedCount(), HttpAnalyticsClient::kMaxQueued);
    transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
    timers.advance(30s);
    settle();
    // The failed request and the retry make 2, and 19 more follow: the 1000 waiting events need 20
    // batches of 50, sent one after another without further timer steps.
    ASSERT_EQ(transport->requests().size(), 2 + 19);
    EXPECT_EQ(names(1).front(), QStringLiteral("e100"));
    EXPECT_EQ(client.queuedCount(), 0u);
}

// The answer to the first batch is held back, so the client is stopped with a request still open.
TEST_F(HttpAnalyticsClientTest, StopDropsTheQueueAndTheAnswerInFlight)
{
    transport->enqueue(ScriptedHttpTransport::reply(503), ScriptedHttpTransport::Hold::untilReleased);
    start(true);
    // "$app_opened" is already waiting, so these 49 make up the fifty that send a batch at once.
    captureMany(49);
    settle();
    ASSERT_EQ(transport->requests().size(), 1);
    client.stop();
    EXPECT_FALSE(client.isStarted());
    EXPECT_EQ(client.queuedCount(), 0u);
    client.capture(QStringLiteral("late"), {});
    // Two full intervals: neither the event captured after the stop nor the stopped batch may
    // cause another request.
    timers.advance(60s);
    settle();
    EXPECT_EQ(transport->requests().size(), 1);
    EXPECT_EQ(client.queuedCount(), 0u);
    EXPECT_FALSE(names(0).contains(QStringLiteral("$app_closed"))) << "stopping captures no lifecycle event";
}

// The quit flush adds "$app_closed" behind the waiting events and sends them without needing fifty
// or the timer. It returns true once the answer is in, and leaves the client stopped.
TEST_F(HttpAnalyticsClientTest, QuitSendsEverythingWaitingWithAppClosed)
{
    transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
    start(true);
    captureMany(3);
    // No settle is needed before the checks, because the flush itself waits for the answer.
    EXPECT_TRUE(client.flushBeforeQuit(std::chrono::steady_clock::now() + 60s));
    ASSERT_EQ(transport->requests().size(), 1);
    EXPECT_EQ(names(0), QStringList({"$app_opened", "e0", "e1", "e2", "$app_closed"}));
    EXPECT_FALSE(client.isStarted());
}

// The answer is held back for good, so the flush has to give up: it returns false, sends no second
// request and still stops the client.
TEST_F(HttpAnalyticsClientTest, QuitWaitsOnlyABoundedTimeForAnAnswer)
{
    transport->enqueue(ScriptedHttpTransport::reply(200), ScriptedHttpTransport::Hold::untilReleased);
    start();
    captureMany(2);
    // The bound passes while the quit flush waits.
    QTimer::singleShot(0, [this] { timers.advance(60s); });
    EXPECT_FALSE(client.flushBeforeQuit(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(transport->requests().size(), 1);
    EXPECT_FALSE(client.isStarted());
    settle();
}

// With either value missing, start has no effect and later captures are discarded instead of
// filling a queue that could never be sent. Lifecycle events are on, yet "$app_opened" is not
// queued either.
TEST_F(HttpAnalyticsClientTest, WithoutKeyOrUrlTheClientStaysOff)
{
    for (const auto& [key, url] : {std::pair{QString(), QUrl("http://127.0.0.1:9/api/analytics")},
                                   std::pair{QStringLiteral("local"), QUrl()}}) {
        HttpAnalyticsClient off(transport, clock, timers.factory());
        off.configure(AnalyticsClientConfiguration{key, url, "dev_a", true});
        off.start();
        EXPECT_FALSE(off.isStarted());
        off.capture(QStringLiteral("e"), {});
        timers.advance(30s);
        settle();
        EXPECT_EQ(off.queuedCount(), 0u);
    }
    EXPECT_TRUE(transport->requests().isEmpty());
}

// Events name the install and what the user does: they go only over https, or in the clear to this computer.
TEST_F(HttpAnalyticsClientTest, APlainHttpEndpointOnAnotherHostSendsNothing)
{
    transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
    // An address in the local network counts as another host, and a loopback address does not help
    // a scheme other than http or https.
    const struct {
        QUrl url;
        bool sends;
    } cases[] = {
        {QUrl("http://analytics.example.org/api/analytics"), false},
        {QUrl("http://192.168.1.5:9/api/analytics"), false},
        {QUrl("ftp://127.0.0.1/api/analytics"), false},
        {QUrl("https://analytics.example.org/api/analytics"), true},
        {QUrl("http://[::1]:9/api/analytics"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        // The transport is shared by the rows, so only the growth of its log belongs to this one.
        const qsizetype before = transport->requests().size();
        HttpAnalyticsClient subject(transport, clock, timers.factory());
        // Created before configure and start, so that it catches the warning whichever of them
        // gives it.
        testsupport::ExpectQtWarning warning(QStringLiteral("analytics off: the ingestion endpoint is not secure"));
        subject.configure(AnalyticsClientConfiguration{"local", c.url, "dev_a", true});
        subject.start();
        subject.capture(QStringLiteral("e"), {});
        timers.advance(30s);
        settle();
        EXPECT_EQ(subject.isStarted(), c.sends);
        // One request even though two events are waiting: "$app_opened" and "e" travel in the same
        // batch.
        EXPECT_EQ(transport->requests().size() - before, c.sends ? 1 : 0);
        // A refused address is reported exactly once and an accepted one not at all.
        EXPECT_EQ(warning.seen().size(), c.sends ? 0 : 1);
    }
}

// The distinct id is fixed when an event is captured, not when it is sent. Both events leave after
// the reset, yet "a" keeps the account's id, while "b" falls back to the configured anonymous one.
TEST_F(HttpAnalyticsClientTest, LifecycleEventsFollowIdentifyAndReset)
{
    transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(200); });
    start(true);
    client.identify(QStringLiteral("ta_5"));
    client.capture(QStringLiteral("a"), {});
    client.reset();
    client.capture(QStringLiteral("b"), {});
    timers.advance(30s);
    settle();
    ASSERT_EQ(transport->requests().size(), 1);
    const QJsonArray sent = events(0);
    // Index 0 is "$app_opened", so "a" and "b" are found at 1 and 2.
    EXPECT_EQ(sent[1].toObject().value("distinct_id").toString(), QStringLiteral("ta_5"));
    EXPECT_EQ(sent[2].toObject().value("distinct_id").toString(), QStringLiteral("dev_anon"));
}

} // namespace
