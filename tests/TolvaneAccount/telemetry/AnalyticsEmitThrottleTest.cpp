/*
 * Checks when an analytics event may be sent, with a fake clock so that every wait is exact. An
 * event passes if its key, made of the name and some of its properties, was not accepted within
 * the last 60 s and a token is left in the budget. Production options give 200 tokens and return
 * one each 0.3 s; exempt names skip both checks. The tests also cover a refused event, which must
 * change nothing, and the removal of old keys.
 */
#include "TolvaneAccount/telemetry/AnalyticsEmitThrottle.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tolvane::AnalyticsEmitThrottle;
using tolvane::AnalyticsEmitThrottleOptions;

namespace {

// The clock is declared before the throttle because members are built in that order and the
// throttle is constructed with it.
struct ThrottleTest : ::testing::Test {
    testsupport::FakeClock clock;
    AnalyticsEmitThrottle throttle{AnalyticsEmitThrottleOptions::production(), clock};

    // Spends all 200 tokens at one moment of the clock, so none comes back meanwhile. The names
    // differ so that coalescing refuses none of them.
    void drainBudget()
    {
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(throttle.allowEmit("e" + QString::number(i)));
        ASSERT_FALSE(throttle.allowEmit("one_too_many"));
    }
};

} // namespace

// The key follows the order of the discriminator list, not that of the map: slot, source, plan.
// Properties outside the list, such as path_count, are left out. A double keeps its decimal point
// (1.0), and a 64-bit integer is written in full: -9007199254740993 would lose its last digit on
// the way through a double.
TEST(AnalyticsEmitThrottleKey, DiscriminatorsInOrderAndValuesAsText)
{
    const QStringList d = AnalyticsEmitThrottleOptions::production().coalesceDiscriminators;
    struct Case {
        QVariantMap properties;
        QString key;
    };
    const Case cases[] = {
        {{}, "scan_completed"},
        {{{"path_count", 3}, {"other", "x"}}, "scan_completed"},
        {{{"source", "toolbar"}}, "scan_completed|source=toolbar"},
        {{{"plan", "pro"}, {"slot", 2}, {"source", "menu"}}, "scan_completed|slot=2|source=menu|plan=pro"},
        {{{"variant", true}, {"reason", false}}, "scan_completed|variant=true|reason=false"},
        {{{"step", 1.0}}, "scan_completed|step=1.0"},
        {{{"step", 0.5}}, "scan_completed|step=0.5"},
        {{{"step", 0.1}}, "scan_completed|step=0.1"},
        {{{"step", 1e300}}, "scan_completed|step=1e+300"},
        {{{"step", qint64(-9007199254740993)}}, "scan_completed|step=-9007199254740993"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnalyticsEmitThrottle::key("scan_completed", c.properties, d), c.key) << c.key.toStdString();
}

TEST_F(ThrottleTest, BurstOfTwoHundredThenOneTokenPerRefillPeriod)
{
    drainBudget();
    // One nanosecond short of the 300 ms period. The refused "late" is not recorded as a key, so
    // the same name can pass right after.
    clock.advance(299'999'999ns);
    EXPECT_FALSE(throttle.allowEmit("late"));
    clock.advance(1ns);
    EXPECT_TRUE(throttle.allowEmit("late")) << "0.3 s is exactly one token";
    EXPECT_FALSE(throttle.allowEmit("later"));
    // 60 s / 0.3 s = 200 tokens, a full budget again.
    clock.advance(60s);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(throttle.allowEmit("again" + QString::number(i))) << i;
    EXPECT_FALSE(throttle.allowEmit("again_over")) << "the budget never holds more than its maximum";
}

// The window runs from the accepted event: at 30 s and 59 s the repeat is refused, at 60 s it
// passes. Had the drop at 30 s renewed the time, the window would last until 90 s. The menu event
// has another key and is unaffected.
TEST_F(ThrottleTest, RepeatsCoalesceWhileTheWindowIsOpen)
{
    const QVariantMap toolbar{{"source", "toolbar"}};
    EXPECT_TRUE(throttle.allowEmit("scan_completed", toolbar));
    EXPECT_TRUE(throttle.allowEmit("scan_completed", {{"source", "menu"}}));
    clock.advance(30s);
    EXPECT_FALSE(throttle.allowEmit("scan_completed", toolbar));
    clock.advance(29s);
    EXPECT_FALSE(throttle.allowEmit("scan_completed", toolbar)) << "a drop does not move the key's time";
    clock.advance(1s);
    EXPECT_TRUE(throttle.allowEmit("scan_completed", toolbar));
}

// The exempt names repeat at the same instant, so they escape coalescing as well as the budget.
// Ten of them leave no debt: after 300 ms there is one token, which x takes and y misses.
TEST_F(ThrottleTest, ExemptNamesPassWithAnEmptyBudgetAndCostNothing)
{
    drainBudget();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(throttle.allowEmit("auth_completed"));
        EXPECT_TRUE(throttle.allowEmit("$app_opened"));
    }
    clock.advance(300ms);
    EXPECT_TRUE(throttle.allowEmit("x"));
    EXPECT_FALSE(throttle.allowEmit("y"));
}

TEST_F(ThrottleTest, DroppedEventsLeaveBudgetAndKeysAlone)
{
    drainBudget();
    // Out of budget: the key is not recorded, so once a token is back it passes.
    EXPECT_FALSE(throttle.allowEmit("k", {{"source", "a"}}));
    clock.advance(300ms);
    EXPECT_TRUE(throttle.allowEmit("k", {{"source", "a"}}));
    // Coalesced: no token spent, so a different key still gets the next token.
    clock.advance(300ms);
    // The repeat is tried first on purpose: if it took the one token available, the event with
    // source b would fail.
    EXPECT_FALSE(throttle.allowEmit("k", {{"source", "a"}}));
    EXPECT_TRUE(throttle.allowEmit("k", {{"source", "b"}}));
}

TEST(AnalyticsEmitThrottle, NoRefillWithoutAPeriodOrWhenTheClockGoesBack)
{
    testsupport::FakeClock clock;
    AnalyticsEmitThrottleOptions options = AnalyticsEmitThrottleOptions::production();
    options.budgetMax = 2;
    // A period of zero means no refill, however long the clock runs.
    options.budgetRefill = 0;
    AnalyticsEmitThrottle noRefill(options, clock);
    EXPECT_TRUE(noRefill.allowEmit("a"));
    EXPECT_TRUE(noRefill.allowEmit("b"));
    clock.advance(24h);
    EXPECT_FALSE(noRefill.allowEmit("c"));

    testsupport::FakeClock backwards;
    options.budgetRefill = 1;
    AnalyticsEmitThrottle throttle(options, backwards);
    EXPECT_TRUE(throttle.allowEmit("a"));
    EXPECT_TRUE(throttle.allowEmit("b"));
    // The elapsed time is negative here. If the throttle took this earlier moment as its last
    // refill, the return by 10 s would look like ten periods and c would pass too soon.
    backwards.advance(-10s);
    EXPECT_FALSE(throttle.allowEmit("c"));
    backwards.advance(10s); // back where it was: the last refill did not move, so nothing came back
    EXPECT_FALSE(throttle.allowEmit("c"));
    backwards.advance(1s);
    EXPECT_TRUE(throttle.allowEmit("c"));
}

// Keys are kept while their window is open, even in large numbers, and go once they are a whole
// window old.
TEST(AnalyticsEmitThrottle, StaleKeysArePrunedOnlyPastTheLimit)
{
    testsupport::FakeClock clock;
    AnalyticsEmitThrottleOptions options = AnalyticsEmitThrottleOptions::production();
    // Large enough for all the events below, so that a refusal can come from coalescing alone.
    options.budgetMax = 1000;
    AnalyticsEmitThrottle throttle(options, clock);
    const QVariantMap src{{"source", "s"}};
    for (int i = 0; i < 257; ++i)
        ASSERT_TRUE(throttle.allowEmit("k" + QString::number(i), src));
    EXPECT_EQ(throttle.recordedKeyCount(), 257u) << "all inside the window: nothing pruned";
    clock.advance(59s);
    EXPECT_TRUE(throttle.allowEmit("fresh", src));
    EXPECT_EQ(throttle.recordedKeyCount(), 258u);
    // Refused at 59 s without renewing its time, which is why k0 can pass one second later.
    EXPECT_FALSE(throttle.allowEmit("k0", src));
    clock.advance(1s);
    EXPECT_TRUE(throttle.allowEmit("k0", src));
    // At 60 s the 257 first keys have expired and are removed. What remains is "fresh", one second
    // old, and k0, just recorded again.
    EXPECT_EQ(throttle.recordedKeyCount(), 2u) << "keys a whole window old go, the recent one stays";
}
