/*
 * Feeds text messages to a router and checks three results together: the returned bool, the URLs
 * handed to the sink and the number of raise calls. The callbacks write to locals captured by
 * reference, so those are declared before the router and outlive it.
 */
#include "Vostrand/shell/CallbackRouter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vostrand::CallbackRouter;

TEST(CallbackRouter, OnlyOurCallbackUrlsReachTheSinkAndATakenOneRaisesTheWindow)
{
    const struct {
        const char* message;
        bool reachesSink;
    } cases[] = {
        {"url vostrand://auth/callback?code=a&state=b", true},
        {"url vostrand://auth-callback", true},
        {"url VOSTRAND://SIGNED-IN/x", true},
        {"url vostrand://Auth/callback", true},
        {"url vostrand://settings/callback", false},
        {"url vostrand:auth/callback", false},
        {"url https://auth/callback", false},
        {"url vostrand://auth/%zz", false},
        {"url vostrand://signed-in", true},
        {"url vostrand://auth-callback/deep/path?x=1#frag", true},
        {"url vostrand://user@auth/callback", true},
        {"url vostrand:///auth/callback", false},
        {"url vostrand://authx/callback", false},
        {"url vostrand://auth.example/callback", false},
        {"url vostrand-x://auth/callback", false},
        {"url  vostrand://auth/callback", false},
        {"URL vostrand://auth/callback", false},
        {"url ", false},
        {"activate now", false},
        {"hello", false},
    };
    // A sink that refuses must still see the URL once, but the message then returns false and
    // raises nothing.
    for (const bool sinkTakes : {true, false}) {
        for (const auto& c : cases) {
            int raised = 0;
            std::vector<QUrl> seen;
            CallbackRouter router([&] { ++raised; });
            router.setUrlSink([&](const QUrl& url) {
                seen.push_back(url);
                return sinkTakes;
            });
            EXPECT_EQ(router.handleMessage(QString::fromLatin1(c.message)), c.reachesSink && sinkTakes) << c.message;
            EXPECT_EQ(seen.size(), c.reachesSink ? 1u : 0u) << c.message;
            EXPECT_EQ(raised, c.reachesSink && sinkTakes ? 1 : 0) << c.message;
        }
    }
}

TEST(CallbackRouter, ActivateRaisesAndNoSinkIgnoresCallbacks)
{
    int raised = 0;
    CallbackRouter router([&] { ++raised; });
    // No sink is set, so even an address accepted in the table above returns false; activate works
    // without one.
    EXPECT_FALSE(router.handleMessage(QStringLiteral("url vostrand://auth/callback?code=a")));
    EXPECT_EQ(raised, 0);
    EXPECT_TRUE(router.handleMessage(QStringLiteral("activate")));
    EXPECT_EQ(raised, 1);
}

} // namespace
