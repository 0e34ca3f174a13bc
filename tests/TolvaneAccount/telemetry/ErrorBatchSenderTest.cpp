/*
 * Checks how one batch upload runs from send() to its boolean result: which answers end it, how
 * long it waits between attempts, which ids it repeats and when it drops the batch unsent.
 * SenderFixture stands in for network and time. Answers are queued on the transport first, start()
 * then launches the upload coroutine, and advance() moves the timers until a retry falls due; both
 * pump events so the coroutine can go on. A true result means the batch is finished with, whether
 * delivered, refused or dropped, while false means the attempts ran out without such an end.
 */
#include "EventPump.h"

#include "Platform/TransportError.h"
#include "TolvaneAccount/telemetry/ErrorBatchSender.h"
#include "support/ManualOneShotTimer.h"
#include "support/ScriptedHttpTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <optional>

using tolvane::CoalescedEntry;
using tolvane::ErrorBatchSender;
using testsupport::ScriptedHttpTransport;
using namespace std::chrono_literals;

namespace {

// Callers vary only the category, so two single-entry bodies differ in length by just the
// difference between their categories. The size limit test relies on this.
CoalescedEntry entry(const QString& category = QStringLiteral("scan"))
{
    CoalescedEntry e;
    e.fingerprint = QStringLiteral("0123456789abcdef");
    e.severity = QStringLiteral("warn");
    e.category = category;
    e.messageTemplate = QStringLiteral("scan failed");
    return e;
}

struct SenderFixture {
    // The consent lambda reads `allowed` at each call, so a test can withdraw consent between two
    // attempts. It holds `this`, so the fixture must stay where it was built.
    explicit SenderFixture(ErrorBatchSender::Options options = {})
        : sender(timers.factory(), [this] { return allowed; }, 7, std::move(options))
    {
    }

    tolvane::ErrorUploadContext context()
    {
        return {QStringLiteral("vostrand"), QStringLiteral("linux"), QStringLiteral("2.1.6"),
                QStringLiteral("Linux 6.1"), QStringLiteral("2ba19ab19483cf14"),
                QUrl(QStringLiteral("http://127.0.0.1:9/api/error-events")), transport};
    }

    // Starts an upload and runs events until it waits for a timer or ends.
    void start(std::vector<CoalescedEntry> entries = {entry(), entry(QStringLiteral("io"))})
    {
        // A fixture may start several uploads. Without the reset, a second one still waiting would
        // show the first one's result.
        result.reset();
        // The lambda captures nothing: a coroutine frame keeps its parameters, while captures
        // would die with this local lambda when start() returns. The sender and the result slot
        // are passed by reference and must outlive the task.
        auto run = [](ErrorBatchSender& s, std::vector<CoalescedEntry> e, tolvane::ErrorUploadContext c,
                      std::optional<bool>& out) -> QCoro::Task<> {
            auto sending = s.send(std::move(e), std::move(c));
            out = co_await sending;
        };
        task.emplace(run(sender, std::move(entries), context(), result));
        telemetrytest::pump();
    }
    void advance(std::chrono::milliseconds by)
    {
        timers.advance(by);
        telemetrytest::pump();
    }
    QJsonObject body(qsizetype index) const
    {
        // The index must belong to a request already made, so tests check the request count first.
        // A body that is not valid JSON gives an empty object here.
        return QJsonDocument::fromJson(transport->requests().at(index).body).object();
    }
    QStringList eventIds(qsizetype index) const
    {
        QStringList ids;
        for (const auto& event : body(index).value(u"events").toArray())
            ids.append(event.toObject().value(u"client_event_id").toString());
        return ids;
    }

    // Declared before the sender, whose constructor calls timers.factory(); members are built in
    // this order.
    testsupport::ManualOneShotTimers timers;
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    bool allowed = true;
    ErrorBatchSender sender;
    std::optional<bool> result;
    // Declared last so that it is destroyed first: an upload still suspended refers to the sender
    // and the result slot.
    std::optional<QCoro::Task<>> task;
};

} // namespace

TEST(ErrorBatchSenderTest, EveryOutcomeFinishesOrRetriesAsSpecified)
{
    using platform::TransportError;
    struct Case {
        const char* name;
        std::variant<platform::HttpReply, TransportError> answer;
        // The expected result of send(): true also for answers such as 400 and 413, where sending
        // the same body again is given up.
        bool finished;
    };
    const Case cases[] = {
        {"200", ScriptedHttpTransport::reply(200), true},
        {"201", ScriptedHttpTransport::reply(201), true},
        {"202", ScriptedHttpTransport::reply(202), true},
        {"204", ScriptedHttpTransport::reply(204), true},
        {"400", ScriptedHttpTransport::reply(400), true},
        {"413", ScriptedHttpTransport::reply(413), true},
        {"no status", platform::HttpReply {}, true},
        {"301", ScriptedHttpTransport::reply(301, {}, {{"Location", "http://elsewhere/"}}), false},
        {"401", ScriptedHttpTransport::reply(401), false},
        {"429", ScriptedHttpTransport::reply(429), false},
        {"503", ScriptedHttpTransport::reply(503), false},
        {"reset", TransportError::ofNetwork(QNetworkReply::RemoteHostClosedError), false},
        {"time-out", TransportError::ofTransport(TransportError::timedOut), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without retries, the first outcome is the result.
        SenderFixture f(ErrorBatchSender::Options {.backoff = {}});
        // Each alternative of the variant goes to enqueue() with its own type, so replies and
        // transport errors share one table.
        std::visit([&](const auto& answer) { f.transport->enqueue(answer); }, c.answer);
        f.start();
        ASSERT_TRUE(f.result.has_value());
        EXPECT_EQ(*f.result, c.finished);
        // This holds for the 301 row too: its Location is not followed, and the redirect counts as
        // a failed attempt.
        ASSERT_EQ(f.transport->requests().size(), 1);
        const platform::HttpRequest& request = f.transport->lastRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url.toString(), u"http://127.0.0.1:9/api/error-events");
        EXPECT_EQ(request.headers, (platform::HttpHeaderList {{"Content-Type", "application/json"}}));
    }
}

TEST(ErrorBatchSenderTest, RetryDelaysStayInTheirWindowsAndNeverUnderOneSecond)
{
    SenderFixture f;
    const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> windows[] = {
        {20s, 40s}, {50s, 70s}, {110s, 130s}};
    for (std::size_t retry = 0; retry < 3; ++retry) {
        // The starting values lie outside all the windows, one hour above and zero below, so the
        // first draw replaces both.
        std::chrono::milliseconds low = 1h, high = 0ms;
        for (int draw = 0; draw < 2000; ++draw) {
            const auto delay = f.sender.retryDelay(retry);
            low = std::min(low, delay);
            high = std::max(high, delay);
        }
        EXPECT_GE(low, windows[retry].first);
        EXPECT_LE(high, windows[retry].second);
        // Each window is 20 s wide. With 2000 evenly spread draws, a miss of the outer 2 s at
        // either end is practically impossible, so a failure points to a narrowed or shifted
        // jitter.
        EXPECT_LT(low, windows[retry].first + 2s) << "the jitter spreads over the whole window";
        EXPECT_GT(high, windows[retry].second - 2s);
    }
    // A base of 500 ms lies under the floor, so here the one-second minimum decides and not the
    // jitter.
    SenderFixture shortBackoff(ErrorBatchSender::Options {.backoff = {500ms}});
    for (int draw = 0; draw < 500; ++draw)
        EXPECT_GE(shortBackoff.sender.retryDelay(0), 1s);
}

TEST(ErrorBatchSenderTest, FourFailuresGiveUpAfterThreeDelaysWithTheSameIds)
{
    SenderFixture f;
    for (int i = 0; i < 4; ++i)
        f.transport->enqueue(ScriptedHttpTransport::reply(503));
    f.start();
    EXPECT_EQ(f.transport->requests().size(), 1);
    // Each pair of advances stops 1 ms before a window opens and then reaches its far end: 19999 +
    // 20001 = 40000 ms, 49999 + 20001 = 70000 ms, 109999 + 20001 = 130000 ms. The checks thus hold
    // for any delay drawn within the window.
    f.advance(19999ms);
    EXPECT_EQ(f.transport->requests().size(), 1) << "no retry sooner than 20 s";
    f.advance(20001ms);
    EXPECT_EQ(f.transport->requests().size(), 2);
    f.advance(49999ms);
    EXPECT_EQ(f.transport->requests().size(), 2);
    f.advance(20001ms);
    EXPECT_EQ(f.transport->requests().size(), 3);
    f.advance(109999ms);
    EXPECT_EQ(f.transport->requests().size(), 3);
    EXPECT_FALSE(f.result.has_value());
    f.advance(20001ms);
    ASSERT_EQ(f.transport->requests().size(), 4);
    ASSERT_TRUE(f.result.has_value());
    EXPECT_FALSE(*f.result);
    EXPECT_EQ(f.timers.pending(), 0);

    const QString batchId = f.body(0).value(u"batch_id").toString();
    EXPECT_EQ(batchId.size(), 36);
    EXPECT_EQ(batchId, batchId.toLower());
    // In the 8-4-4-4-12 form of a UUID, index 14 is the first digit of the third group, which
    // gives the version: 4 for random ids.
    EXPECT_EQ(batchId.at(14), QLatin1Char('4'));
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(f.body(i).value(u"batch_id").toString(), batchId);
        EXPECT_EQ(f.eventIds(i), f.eventIds(0));
        // Equal bytes, not just equal ids: a retry repeats the body of the first attempt.
        EXPECT_EQ(f.transport->requests().at(i).body, f.transport->requests().at(0).body);
    }

    // A new upload of the same entries draws new ids.
    f.transport->enqueue(ScriptedHttpTransport::reply(202));
    f.start();
    ASSERT_EQ(f.transport->requests().size(), 5);
    EXPECT_NE(f.body(4).value(u"batch_id").toString(), batchId);
    EXPECT_NE(f.eventIds(4).at(0), f.eventIds(0).at(0));
    EXPECT_NE(f.eventIds(4).at(0), f.eventIds(4).at(1));
    EXPECT_EQ(f.result, true);
}

TEST(ErrorBatchSenderTest, ABodyOverTheLimitIsDroppedUnsent)
{
    // Measures the body with an empty category. Each added 'c' is one byte in JSON, so a category
    // of size - baseSize letters gives a body of exactly `size` bytes.
    SenderFixture probe;
    probe.transport->enqueue(ScriptedHttpTransport::reply(202));
    probe.start({entry(QString())});
    const qsizetype baseSize = probe.transport->lastRequest().body.size();

    for (const qsizetype size : {qsizetype(262144), qsizetype(262145)}) {
        SenderFixture f;
        f.transport->setFallback([](const platform::HttpRequest&) { return ScriptedHttpTransport::reply(202); });
        f.start({entry(QString(size - baseSize, QLatin1Char('c')))});
        // Both sizes finish with true, so only the request count tells a sent batch from a dropped
        // one. The limit itself, 262144 bytes, still goes out.
        EXPECT_EQ(f.result, true);
        if (size == 262144) {
            ASSERT_EQ(f.transport->requests().size(), 1);
            EXPECT_EQ(f.transport->lastRequest().body.size(), 262144);
        } else {
            EXPECT_TRUE(f.transport->requests().isEmpty());
            EXPECT_EQ(f.timers.pending(), 0);
        }
    }
}

TEST(ErrorBatchSenderTest, ConsentIsAskedBeforeEveryAttemptAndItsLossDropsTheBatch)
{
    SenderFixture f;
    f.transport->enqueue(ScriptedHttpTransport::reply(503));
    f.start();
    ASSERT_EQ(f.transport->requests().size(), 1);
    f.allowed = false;
    // 40 s is the far end of the first retry window, so the retry has surely fallen due and only
    // the missing consent holds it back.
    f.advance(40s);
    EXPECT_EQ(f.transport->requests().size(), 1);
    EXPECT_EQ(f.result, true);

    SenderFixture never;
    never.allowed = false;
    never.start();
    EXPECT_TRUE(never.transport->requests().isEmpty());
    EXPECT_EQ(never.result, true);
}
