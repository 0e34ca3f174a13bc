/*
 * Drives IdentityThrottle with scripted replies and simulated time to pin down its request budget,
 * circuit breaker, retry delays and handling of cancellation. A test passes run() the answers for
 * the sends it expects; the throttle calls back for each send, and its waits go to fakeSleep(),
 * which records them and moves the clock. Results are then read from the reply, the send count,
 * the recorded waits and the log. These records add up over a whole test, so later counts include
 * earlier runs. The tests at the end do without the fixture and check the real timer sleep, the
 * default options and the HTTP date parser.
 */
#include "Platform/TransportError.h"
#include "TolvaneAccount/session/IdentityThrottle.h"
#include "support/FakeClock.h"
#include "support/TaskWait.h"

#include <QDateTime>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace tolvane;
using platform::CancelToken;
using platform::HttpReply;
using platform::TransportError;


namespace {

// One log call as the throttle made it; entries are kept in order, so log.back() is the latest.
struct LogEntry {
    TolvaneLogLevel level;
    QString event;
    QMap<QString, QString> fields;
};

HttpReply replyOf(int status, platform::HttpHeaderList headers = {})
{
    HttpReply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    return reply;
}

// A throttle over a fake clock; its sleep records each wait and moves the clock by it.
class ThrottleTest : public ::testing::Test {
protected:
    // The callbacks capture this and read the members when they are called, so a test can change
    // jitter or onSleep after construction.
    explicit ThrottleTest(IdentityThrottleOptions options = {})
        : throttle(options,
                   [this](TolvaneLogLevel level, const QString& event, const QMap<QString, QString>& fields) {
                       log.push_back({level, event, fields});
                   },
                   clock,
                   [this](IdentityThrottle::Seconds seconds, CancelToken cancel) { return fakeSleep(seconds, cancel); },
                   [this] { return jitter; })
    {
    }

    QCoro::Task<void> fakeSleep(IdentityThrottle::Seconds seconds, CancelToken cancel)
    {
        sleeps.push_back(seconds.count());
        // Time moves before the hook runs, so requests made from onSleep are dated after the wait.
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(seconds));
        if (onSleep)
            onSleep();
        // Checked after the hook, so a test can cancel from onSleep and have the wait end as a
        // cancelled one.
        if (cancel.isCancelled())
            throw TransportError::ofTransport(TransportError::cancelled);
        co_return;
    }

    // Sends with `answers` in turn (a status, or 0 for a transport error).
    HttpReply run(const QByteArray& method, std::vector<int> answers, CancelToken cancel = {})
    {
        // Shared so that repeated calls of the send function, one for each attempt, take
        // successive answers from the same list.
        auto remaining = std::make_shared<std::vector<int>>(std::move(answers));
        return testsupport::waitFor(throttle.run(url, method, [this, remaining]() -> QCoro::Task<HttpReply> {
            ++sends;
            // An empty list states that no request may go out. The error is not a TransportError,
            // so it cannot be taken for a network failure and retried.
            if (remaining->empty())
                throw std::logic_error("unexpected send");
            const int next = remaining->front();
            remaining->erase(remaining->begin());
            if (next == 0)
                throw TransportError::ofNetwork(2 + sends); // distinct codes: the last one must surface
            co_return replyOf(next, nextHeaders);
        }, cancel));
    }

    int eventCount(const QString& event) const
    {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const LogEntry& e) { return e.event == event; }));
    }

    testsupport::FakeClock clock;
    std::vector<LogEntry> log;
    std::vector<double> sleeps;
    // Called by fakeSleep() during a wait; lets a test act between two attempts.
    std::function<void()> onSleep;
    // Returned unchanged as the random part of the delay: 0 gives the plain delay, 1 the longest.
    double jitter = 0;
    int sends = 0;
    platform::HttpHeaderList nextHeaders;
    QUrl url {QStringLiteral("https://id.example/api/x")};
    // Declared last, so the members its callbacks use are constructed before it and destroyed
    // after it.
    IdentityThrottle throttle;
};

TEST_F(ThrottleTest, BudgetRefusesTheThirtyFirstRequestWithTheLocalReplyByteForByte)
{
    // The clock stands still during the loop, so the 30 requests fall into one window.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(run("POST", {200}).status, 200);
    // No answers are supplied: the refusal has to be made up locally, which the unchanged send
    // count confirms.
    const HttpReply refused = run("POST", {});
    EXPECT_EQ(sends, 30);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.url, url);
    const platform::HttpHeaderList expectedHeaders {{"Content-Type", "application/json"}, {"Retry-After", "5"}};
    EXPECT_EQ(refused.headers, expectedHeaders);
    EXPECT_EQ(refused.body, QByteArray(R"({"error":"client_throttled","reason":"budget_exhausted"})"));
    ASSERT_EQ(eventCount("identity_throttle_budget_exhausted"), 1);
    EXPECT_EQ(log.back().level, TolvaneLogLevel::warning);
    EXPECT_EQ(log.back().fields, (QMap<QString, QString> {{"limit_per_min", "30"}}));
}

TEST_F(ThrottleTest, ARequestExactlySixtySecondsOldStillCounts)
{
    // The timeline is one request at 0 s and 29 at 1 s, which makes 30 in the window.
    run("POST", {200});
    clock.advance(std::chrono::seconds(1));
    for (int i = 0; i < 29; ++i)
        run("POST", {200});
    clock.advance(std::chrono::seconds(59)); // the first is exactly 60 s old
    EXPECT_EQ(run("POST", {}).status, 429);
    clock.advance(std::chrono::milliseconds(1)); // now it is older
    // Only the first request has left the window, so there is room for exactly one. The refusal
    // just before must not have taken that place itself.
    EXPECT_EQ(run("POST", {200}).status, 200);
    EXPECT_EQ(run("POST", {}).status, 429); // the 29 of second 1 are still within the window
}

// Keeps the budget of 30 and the threshold of five failures, but lets the circuit half-open after
// 10 seconds. The first sends are then still inside the 60-second window when requests go out
// again.
class ShortCircuitTest : public ThrottleTest {
protected:
    ShortCircuitTest()
        : ThrottleTest(IdentityThrottleOptions {30, 5, 10, 300, 1, 3})
    {
    }
};

TEST_F(ShortCircuitTest, LocalCircuitRepliesUseNoBudget)
{
    for (int i = 0; i < 5; ++i)
        run("POST", {500});
    // 40 local replies are more than the whole budget, so counting them would make the requests
    // below fail.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(run("POST", {}).status, 503);
    clock.advance(std::chrono::seconds(10));
    // 5 failures and 25 successes add up to 30 real sends; the first success also closes the
    // half-open circuit.
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(run("POST", {200}).status, 200);
    EXPECT_EQ(run("POST", {}).status, 429);
    EXPECT_EQ(sends, 30);
}

TEST_F(ThrottleTest, FiveFailuresOpenTheCircuit)
{
    // A POST is not retried, so five runs are five sends and five failures.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(run("POST", {503}).status, 503);
    ASSERT_EQ(eventCount("identity_throttle_circuit_tripped"), 1);
    EXPECT_EQ(log.back().fields, (QMap<QString, QString> {{"failures", "5"}}));

    clock.advance(std::chrono::milliseconds(299'800)); // 0.2 s left
    const HttpReply local = run("POST", {});
    EXPECT_EQ(sends, 5);
    EXPECT_EQ(local.status, 503);
    // The remaining 0.2 s is rounded up to 1 in the header, so a caller is not told to come back
    // at once; the log field below shows 0 for the same moment.
    EXPECT_EQ(local.header("Retry-After"), QByteArray("1"));
    EXPECT_EQ(local.body, QByteArray(R"({"error":"client_throttled","reason":"circuit_open"})"));
    EXPECT_EQ(log.back().event, "identity_throttle_circuit_open");
    EXPECT_EQ(log.back().fields, (QMap<QString, QString> {{"retry_after_s", "0"}}));

    // At 300 s the circuit half-opens; a success closes it.
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(run("POST", {200}).status, 200);
    EXPECT_EQ(throttle.consecutiveFailures(), 0);
    EXPECT_FALSE(throttle.isCircuitOpen());
}

TEST_F(ThrottleTest, HalfOpenCircuitReopensAfterOneFailure)
{
    for (int i = 0; i < 5; ++i)
        run("POST", {500});
    clock.advance(std::chrono::seconds(300));
    // The single request let through at 300 s reaches the server and fails, which opens the
    // circuit again without another five failures.
    EXPECT_EQ(run("POST", {500}).status, 500);
    EXPECT_EQ(sends, 6);
    EXPECT_TRUE(throttle.isCircuitOpen());
    // The 300 seconds start again with that failure, so at 299 the circuit is still open with 1 s
    // left.
    clock.advance(std::chrono::seconds(299));
    const HttpReply local = run("POST", {});
    EXPECT_EQ(local.status, 503);
    EXPECT_EQ(local.header("Retry-After"), QByteArray("1"));
    EXPECT_EQ(eventCount("identity_throttle_circuit_tripped"), 2);
}

TEST_F(ThrottleTest, ServerDelayOfRetryAfter)
{
    // A date a number of seconds from the clock's time when the case runs.
    const auto httpDate = [](int offset) { return "date" + QByteArray::number(offset); };
    // Dates are built when the case runs, because earlier cases have moved the clock by their
    // waits and by 61 s each. Other headers pass through unchanged.
    const auto expand = [&](const QByteArray& header) {
        if (!header.startsWith("date"))
            return header;
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count(),
            QTimeZone::utc());
        // The C locale keeps day and month names English, as HTTP dates require, whatever the
        // system's language.
        return QLocale::c()
            .toString(now.addSecs(header.mid(4).toInt()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
            .toLatin1();
    };
    // Plain decimals, with a sign or surrounding blanks, are taken and limited to 0 to 300
    // seconds: -5 gives 0 and 900 gives 300. Exponents, hexadecimal, nan, inf and words do not
    // count as a delay and lead to the fallback of 1 s.
    struct Case {
        QByteArray header;
        double wait;
    };
    // jitter 0: the fallback before the first retry is exactly 1 s.
    const std::vector<Case> cases {
        {"2", 2},           {" 2.5\t", 2.5},     {"900", 300},      {"-5", 0},         {"+3", 3},
        {"0", 0},           {".5", 0.5},         {"nan", 1},        {"inf", 1},        {"1e2", 1},
        {"0x10", 1},        {"", 1},             {"soon", 1},       {httpDate(-60), 0}, {httpDate(10), 10},
        {httpDate(10000), 300}, {"99999999999999999999999999999999999999999999", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        sleeps.clear();
        nextHeaders = {{"Retry-After", expand(c.header)}};
        // One failure and one success, so exactly one wait is recorded. The success also resets
        // the failure count, which keeps the circuit closed across the cases.
        EXPECT_EQ(run("GET", {503, 200}).status, 200);
        // Ends the test if the wait is missing, since the next line reads the first element.
        ASSERT_EQ(sleeps.size(), 1u);
        EXPECT_DOUBLE_EQ(sleeps[0], c.wait);
        clock.advance(std::chrono::seconds(61)); // fresh budget for the next case
    }
    EXPECT_EQ(log.back().event, "identity_throttle_server_backoff");
    EXPECT_EQ(log.back().level, TolvaneLogLevel::info);
    EXPECT_EQ(log.back().fields, (QMap<QString, QString> {{"status", "503"}, {"attempt", "0"}}));
}

TEST_F(ThrottleTest, ExponentialBackoffWithJitterUpToHalf)
{
    jitter = 1;
    EXPECT_EQ(run("GET", {429, 429, 429, 200}).status, 200);
    // The plain delays are 1, 2 and 4 s; jitter 1 adds half of each: 1.5, 3 and 6.
    EXPECT_EQ(sleeps, (std::vector<double> {1.5, 3, 6}));
    EXPECT_EQ(log.back().level, TolvaneLogLevel::warning);
    // Attempts are numbered from 0, so the third wait is attempt 2.
    EXPECT_EQ(log.back().fields.value("attempt"), "2");
    EXPECT_EQ(throttle.consecutiveFailures(), 0);
}

TEST_F(ThrottleTest, RepliesThatAreNotRetried)
{
    EXPECT_EQ(run("POST", {503}).status, 503);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(throttle.consecutiveFailures(), 1);
    // These replies neither add to the failure count nor clear it: the 1 left by the POST stays.
    for (int status : {404, 101, 307, 400}) {
        EXPECT_EQ(run("GET", {status}).status, status);
        EXPECT_EQ(throttle.consecutiveFailures(), 1);
    }
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(ThrottleTest, TransportErrorsOfAGetAreRetriedThenTheLastIsThrown)
{
    try {
        run("GET", {0, 0, 0, 0});
        FAIL() << "no error";
    } catch (const TransportError& error) {
        // The codes are 3, 4, 5 and 6 for the four sends; 6 shows that the last error surfaced.
        EXPECT_EQ(error, TransportError::ofNetwork(2 + 4));
    }
    EXPECT_EQ(sends, 4);
    // Each attempt counts as a failure, not each run. Four stays below the threshold of five, so
    // the circuit does not cut the retries short.
    EXPECT_EQ(throttle.consecutiveFailures(), 4);
    EXPECT_EQ(sleeps, (std::vector<double> {1, 2, 4}));
    // That event belongs to waits caused by a server's reply; here no reply came.
    EXPECT_EQ(eventCount("identity_throttle_server_backoff"), 0);
}

TEST_F(ThrottleTest, BudgetUsedUpDuringTheWaitReturnsTheFailingReply)
{
    // The GET has already used one place, and after its 1 s wait it is still in the window. So 29
    // of these POSTs go out, the thirtieth is refused locally, and nothing is left for the retry.
    onSleep = [this] {
        for (int i = 0; i < 30; ++i)
            run("POST", {200});
        onSleep = nullptr;
    };
    // The caller gets the server's own 503 and not the local 429, since a real reply is already at
    // hand.
    EXPECT_EQ(run("GET", {503}).status, 503);
    EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(ThrottleTest, CancellationNeverCountsAsAFailure)
{
    CancelToken cancel;
    // The captured copy shares its state with the token passed to run(), so cancelling it here
    // ends the wait in progress.
    onSleep = [cancel] { cancel.cancel(); };
    EXPECT_THROW(run("GET", {503, 200}, cancel), TransportError);
    // The 200 still in the list is not fetched: no attempt follows a cancelled wait.
    EXPECT_EQ(sends, 1);

    CancelToken before;
    before.cancel();
    // Cancelled before the start, so not even the first send takes place and the count stays at 1.
    EXPECT_THROW(run("POST", {200}, before), TransportError);
    EXPECT_EQ(sends, 1);

    // A send that reports cancellation: rethrown as cancellation, not counted.
    const int failuresBefore = throttle.consecutiveFailures();
    EXPECT_THROW(testsupport::waitFor(throttle.run(url, "POST", []() -> QCoro::Task<HttpReply> {
                     throw TransportError::ofTransport(TransportError::cancelled);
                     // Not reached, but it makes the lambda a coroutine, so the exception arrives
                     // through the awaited task as it would from a real send.
                     co_return HttpReply {};
                 })),
                 TransportError);
    EXPECT_EQ(throttle.consecutiveFailures(), failuresBefore);
}

TEST(IdentityThrottleDefaults, RealSleepEndsWhenCancelled)
{
    CancelToken cancel;
    // Fires once the event loop runs, when the sleep is already waiting. If cancellation did not
    // end the sleep, the test would hang for an hour.
    QTimer::singleShot(0, [cancel] { cancel.cancel(); });
    try {
        testsupport::waitFor(IdentityThrottle::timerSleep(IdentityThrottle::Seconds(3600), cancel));
        FAIL() << "no cancellation";
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.is(TransportError::cancelled));
    }
    // A negative time must end without an error instead of waiting.
    testsupport::waitFor(IdentityThrottle::timerSleep(IdentityThrottle::Seconds(-1), {}));
}

TEST(IdentityThrottleDefaults, OptionsAndHttpDates)
{
    const IdentityThrottleOptions options;
    EXPECT_EQ(options.maxRequestsPerMinute, 30);
    EXPECT_EQ(options.circuitBreakerThreshold, 5);
    EXPECT_EQ(options.maxRetries, 3);
    EXPECT_EQ(IdentityThrottle::httpDate("Sun, 06 Nov 1994 08:49:37 GMT")->time_since_epoch(),
              std::chrono::seconds(784111777));
    // Only the fixed-length form ending in GMT is accepted; the older form with a full day name
    // and two-digit year gives no value, nor does another zone name.
    EXPECT_FALSE(IdentityThrottle::httpDate("Sunday, 06-Nov-94 08:49:37 GMT"));
    EXPECT_FALSE(IdentityThrottle::httpDate("Sun, 06 Nov 1994 08:49:37 UTC"));
}

} // namespace
