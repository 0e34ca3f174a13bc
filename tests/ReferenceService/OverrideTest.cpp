/*
 * Exercises the overrides that make the service misbehave on request. A test registers one for a
 * method and path, and later calls to that route get a canned answer, extra headers, a redirect, a
 * delay or no answer, until the uses run out or the overrides are cleared. Calls go straight to
 * the core, without sockets or real waiting.
 */
#include "IdentityFixture.h"

namespace {

using namespace identitytest;
using identity::ResponseOverride;

class OverrideTest : public IdentityFixture {};

TEST_F(OverrideTest, CannedAnswersLastTheirUsesThenTheRealServiceAnswers)
{
    ResponseOverride twice;
    twice.status = 503;
    twice.body = R"({"error":"maintenance"})";
    twice.uses = 2;
    core->addOverride("GET", "/healthz", twice);
    EXPECT_EQ(call("GET", "/healthz")->status, 503);
    EXPECT_EQ(errorOf(*call("GET", "/healthz")), "maintenance");
    EXPECT_EQ(call("GET", "/healthz")->status, 200);

    ResponseOverride sticky;
    sticky.status = 204;
    // Zero means no limit: the override answers until it is cleared, after which the route's own
    // 401 returns.
    sticky.uses = 0;
    core->addOverride("POST", "/api/sessions/revoke", sticky);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call("POST", "/api/sessions/revoke")->status, 204);
    core->clearOverrides();
    EXPECT_EQ(call("POST", "/api/sessions/revoke")->status, 401);
}

TEST_F(OverrideTest, HeadersJoinTheRealAnswerAndRedirectsPointElsewhere)
{
    ResponseOverride header;
    // With no status or body set, the real answer goes out and only gains this header.
    header.headers = {{"Tolvane-Deprecation", "client; min-version=\"9.0\""}};
    core->addOverride("GET", "/api/geo", header);
    const auto answer = call("GET", "/api/geo");
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(json(*answer).contains("eu"));
    EXPECT_EQ(answer->header("Tolvane-Deprecation"), "client; min-version=\"9.0\"");

    ResponseOverride moved;
    moved.redirectTo = "http://127.0.0.1:9/elsewhere";
    core->addOverride("POST", "/api/app-data-token", moved);
    const auto redirect = call("POST", "/api/app-data-token");
    // A 307 obliges the client to repeat the same method and body at the new address.
    EXPECT_EQ(redirect->status, 307);
    EXPECT_EQ(redirect->header("Location"), "http://127.0.0.1:9/elsewhere");
}

TEST_F(OverrideTest, DelaysWaitOnTheInjectedRunnerAndDropsAnswerNothing)
{
    std::function<void()> pending;
    std::chrono::milliseconds asked{0};
    // Stores the delayed work instead of running it, so the test decides when the 30 seconds are
    // over. The callback below refers to local variables, so pending() has to be called within
    // this test.
    core->setDelayRunner([&](std::chrono::milliseconds delay, std::function<void()> run) {
        asked = delay;
        pending = std::move(run);
    });
    ResponseOverride slow;
    slow.delay = std::chrono::seconds(30);
    core->addOverride("GET", "/healthz", slow);
    bool answered = false;
    core->handle({"GET", "/healthz", {{"Host", "127.0.0.1:27390"}}, {}}, [&](auto response) {
        answered = true;
        EXPECT_EQ(response->status, 200);
    });
    EXPECT_FALSE(answered);
    EXPECT_EQ(asked, std::chrono::seconds(30));
    pending();
    EXPECT_TRUE(answered);

    ResponseOverride drop;
    // A dropped request still finishes, but with an empty optional in place of a response.
    drop.drop = true;
    core->addOverride("GET", "/healthz", drop);
    EXPECT_FALSE(call("GET", "/healthz").has_value());
}

} // namespace
