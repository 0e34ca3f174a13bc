/*
 * Checks lookup and replacement in a list of header names and values, and a cancel token whose
 * copies share one state. The token tests count callback runs, so a callback run twice, or after
 * its subscription ended, shows as a wrong number.
 */
#include "Platform/CancelToken.h"
#include "Platform/HttpRequest.h"

#include <gtest/gtest.h>

#include <thread>

using platform::CancelToken;
using platform::HttpHeaderList;

TEST(HttpHeaders, LookupIgnoresCaseAndJoinsRepeatedFields)
{
    const HttpHeaderList headers {{"A", "1"}, {"b", "2"}, {"a", "3"}, {"Empty", ""}};
    EXPECT_EQ(platform::findHeader(headers, "a"), "1, 3");
    EXPECT_EQ(platform::findHeader(headers, "B"), "2");
    EXPECT_EQ(platform::findHeader(headers, "empty"), "");
    EXPECT_EQ(platform::findHeader(headers, "c"), std::nullopt);
}

TEST(HttpHeaders, SetReplacesEveryFieldOfTheNameAtTheFirstPosition)
{
    platform::HttpRequest request;
    request.headers = {{"A", "1"}, {"B", "2"}, {"a", "3"}};
    // Names match without regard to case, so both A and a give way to one field at index 0 with
    // the spelling given here; C was absent and is appended.
    request.setHeader("a", "x");
    request.setHeader("C", "y");
    EXPECT_EQ(request.headers, (HttpHeaderList {{"a", "x"}, {"B", "2"}, {"C", "y"}}));
}

TEST(CancelToken, CallbacksRunOnceAndNotAfterTheirSubscriptionEnds)
{
    CancelToken token;
    int first = 0;
    int second = 0;
    auto kept = token.onCancel([&] { ++first; });
    {
        auto dropped = token.onCancel([&] { ++second; });
    }
    const CancelToken copy = token;
    copy.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    int late = 0;
    // The token is already cancelled, so the callback has run by the time onCancel returns.
    auto afterwards = token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(CancelToken, CancelFromAnotherThreadReachesTheCallback)
{
    CancelToken token;
    std::atomic<int> calls {0};
    auto subscription = token.onCancel([&] { ++calls; });
    std::thread([token] { token.cancel(); }).join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(CancelToken().isCancelled());
}
