// What the service refuses to any local caller or web page: listing the mirrored events, piling up sign-in pages,
// a bearer token without its bound key, a stale refresh token without the key, a replayed proof after a restart,
// and a data folder that others can read.
#include "IdentityFixture.h"

#include "ReferenceService/AuthorizeEndpoints.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <sys/stat.h>

namespace {

using namespace identitytest;
using identity::HeaderList;

class RefusalTest : public IdentityFixture {
protected:
    // The values dev_1 and i-1 are distinctive on purpose: the listing test searches the answer
    // for them.
    QJsonObject mirrorBody() const
    {
        return {{"event", "scan_completed"}, {"app_slug", "vostrand"},  {"platform", "linux"},
                {"version", "1"},            {"app_version", "2.1.6"},  {"install_channel", "direct"},
                {"install_id", "i-1"},       {"distinct_id", "dev_1"}, {"properties", QJsonObject{}}};
    }
    identity::ServiceResponse refresh(const QJsonObject& session, const HeaderList& proof)
    {
        return post("/api/app-sessions/refresh",
                    {{"app_slug", "vostrand"}, {"refresh_token", session.value("refresh_token")}}, proof);
    }
    HeaderList tokenProof(const QJsonObject& session, const QByteArray& path)
    {
        // Made for the session's own token, so it fits only a request that carries that token as
        // its bearer.
        return proofFor("POST", path, session.value("tas").toString().toLatin1());
    }
    // Counts the rows in the store directly, so a test sees what was kept and not just what was
    // answered.
    int pendingRequests() { return store->scalar("SELECT count(*) FROM authorize_requests").toInt(); }
};

TEST_F(RefusalTest, TheShippedServiceListsNoMirroredEvents)
{
    ASSERT_EQ(post("/api/app-events", mirrorBody()).status, 200);
    const auto listing = call("GET", "/api/app-events");
    ASSERT_TRUE(listing.has_value());
    // The event was accepted just before, so there is something to list. The route exists for POST
    // only, hence 405 and not 404.
    EXPECT_EQ(listing->status, 405);
    EXPECT_FALSE(listing->body.contains("dev_1"));
    EXPECT_FALSE(listing->body.contains("i-1"));
}

TEST_F(RefusalTest, PendingSignInPagesAreCappedAndExpiredOnesPurged)
{
    QList<QByteArray> ids;
    // One page more than the cap, so exactly one has to give way. Every page is still served with
    // 200: the cap drops an old page and does not refuse the new one.
    for (int i = 0; i < identity::AuthorizeEndpoints::kMaxPendingRequests + 1; ++i) {
        const auto page = call("GET", authorizeTarget({{"state", QStringLiteral("st-%1").arg(i)}}));
        ASSERT_EQ(page->status, 200);
        ids.append(requestIdOf(page->body));
    }
    EXPECT_EQ(pendingRequests(), identity::AuthorizeEndpoints::kMaxPendingRequests);
    EXPECT_EQ(decide(ids.first(), "approve").status, 400) << "the oldest went to make room";
    EXPECT_EQ(decide(ids.last(), "approve").status, 302);
    // The second oldest still works, which shows that only a single page was dropped.
    EXPECT_EQ(decide(ids[1], "approve").status, 302);

    // One second past the lifetime of the youngest page, so all of them have expired. Nothing is
    // removed until the next page is asked for, and the one row left is that new page.
    clock.advance(std::chrono::seconds(identity::AuthorizeEndpoints::kPageSeconds + 1));
    ASSERT_EQ(call("GET", authorizeTarget())->status, 200);
    EXPECT_EQ(pendingRequests(), 1) << "the expired ones went with the next page";
}

TEST_F(RefusalTest, OtherSitesCannotLoadTheSignInPageAsASubresource)
{
    struct Case {
        const char* name;
        HeaderList headers;
        int status;
    };
    // The mode alone does not decide: a frame and a followed link both navigate from another site,
    // but only the link loads a document of its own. Requests without these headers pass, as a
    // browser that does not send them could not sign in otherwise.
    const Case cases[] = {
        {"an image on another site", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"},
                                      {"Sec-Fetch-Dest", "image"}}, 403},
        {"a fetch from a sibling site", {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "cors"},
                                         {"Sec-Fetch-Dest", "empty"}}, 403},
        {"a frame on another site", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
                                     {"Sec-Fetch-Dest", "iframe"}}, 403},
        {"the app starting the browser", {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"},
                                          {"Sec-Fetch-Dest", "document"}}, 200},
        {"a link followed from another site", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"},
                                               {"Sec-Fetch-Dest", "document"}}, 200},
        {"a browser without Fetch Metadata", {}, 200},
    };
    for (const Case& c : cases) {
        const int before = pendingRequests();
        const auto page = call("GET", authorizeTarget(), c.headers);
        EXPECT_EQ(page->status, c.status) << c.name;
        // A refused load must not store a row either, or other sites could push real sign-in pages
        // out through the cap.
        EXPECT_EQ(pendingRequests() - before, c.status == 200 ? 1 : 0) << c.name;
    }
}

TEST_F(RefusalTest, ABearerAloneDoesNotDoOnAnyRouteOfABoundFamily)
{
    const QJsonObject session = signIn(true);
    const QByteArray tas = session.value("tas").toString().toLatin1();
    const auto mirrored = post("/api/app-events", mirrorBody(), bearer(session));
    EXPECT_EQ(mirrored.status, 401);
    EXPECT_EQ(errorOf(mirrored), "invalid_dpop_proof");
    // This body is no usable report, but the missing proof is refused before that matters.
    const auto report = call("POST", "/diagnostics",
                             bearer(session) + HeaderList{{"Content-Type", "multipart/form-data; boundary=B"}}, "--B--");
    EXPECT_EQ(report->status, 401);
    // Must come before the proven request below, which does store an event.
    EXPECT_EQ(store->scalar("SELECT count(*) FROM app_events").toInt(), 0);

    EXPECT_EQ(post("/api/app-events", mirrorBody(), bearer(session) + tokenProof(session, "/api/app-events")).status,
              200);
    const QJsonObject unbound = signIn(false);
    EXPECT_EQ(post("/api/app-events", mirrorBody(), bearer(unbound)).status, 200)
        << "a family without a key keeps its bearer";
}

TEST_F(RefusalTest, ASpentRefreshTokenWithoutTheKeyChangesNothing)
{
    const QJsonObject first = signIn(true);
    const auto rotated = refresh(first, proofFor("POST", "/api/app-sessions/refresh"));
    ASSERT_EQ(rotated.status, 200);
    // From here on the first session's refresh token is spent and the second session is the live
    // one.
    const QJsonObject second = json(rotated);

    const testsupport::DpopProofSigner otherKey;
    const HeaderList foreignProof {
        {"DPoP", otherKey.proof("POST", kOrigin + "/api/app-sessions/refresh")}};
    // Neither replay shows the family's key: one has no proof, the other a valid proof by a
    // stranger's key. Both fail on the proof, before the spent token counts as reuse. Otherwise
    // anyone who came across an old token could end the session.
    for (const HeaderList& proof : {HeaderList{}, foreignProof}) {
        const auto replay = refresh(first, proof);
        EXPECT_EQ(replay.status, 400);
        EXPECT_EQ(errorOf(replay), "invalid_dpop_proof");
    }
    EXPECT_EQ(store->scalar("SELECT count(*) FROM families WHERE revoked = 1").toInt(), 0);
    EXPECT_EQ(call("POST", "/api/app-data-token",
                   bearer(second) + tokenProof(second, "/api/app-data-token")
                       + HeaderList{{"Content-Type", "application/json"}},
                   R"({"app_slug":"vostrand"})")
                  ->status,
              200)
        << "the rotated session still works";

    // The key's holder replaying it is the theft signal: the family ends.
    const auto provenReplay = refresh(first, proofFor("POST", "/api/app-sessions/refresh"));
    EXPECT_EQ(errorOf(provenReplay), "invalid_grant");
    // This refresh token was never spent, so its refusal shows that the whole family ended and not
    // just the replayed token.
    EXPECT_EQ(errorOf(refresh(second, proofFor("POST", "/api/app-sessions/refresh"))), "invalid_grant");
}

TEST_F(RefusalTest, AProofCannotBeReplayedAfterARestart)
{
    const QJsonObject session = signIn(true);
    const HeaderList proof = tokenProof(session, "/api/app-data-token");
    // Kept as one list so that the very same proof is sent before and after the restart.
    const HeaderList request = bearer(session) + proof + HeaderList{{"Content-Type", "application/json"}};
    ASSERT_EQ(call("POST", "/api/app-data-token", request, R"({"app_slug":"vostrand"})")->status, 200);
    restart();
    const auto replay = call("POST", "/api/app-data-token", request, R"({"app_slug":"vostrand"})");
    // The clock has not moved, so the proof is still fresh. It is refused because used identifiers
    // are kept in the store and outlive the process state.
    EXPECT_EQ(replay->status, 401);
    EXPECT_EQ(errorOf(*replay), "invalid_dpop_proof");

    // Identifiers are kept only while their proofs could pass.
    clock.advance(std::chrono::seconds(2 * identity::DpopVerifier::kIatWindowSeconds + 1));
    // A new proof is needed here, as the old one is both used and out of date by now. Accepting it
    // also clears the expired identifiers, so the single row counted below belongs to this
    // request.
    ASSERT_EQ(call("POST", "/api/app-data-token",
                   bearer(session) + tokenProof(session, "/api/app-data-token")
                       + HeaderList{{"Content-Type", "application/json"}},
                   R"({"app_slug":"vostrand"})")
                  ->status,
              200);
    EXPECT_EQ(store->scalar("SELECT count(*) FROM dpop_jti").toInt(), 1);
}

unsigned modeOf(const QString& path)
{
    // Zeroed first, so a failed stat yields mode 0, which matches none of the modes expected here.
    // The mask drops the file type and keeps the permission and special bits.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

TEST(DataFolder, AnExistingFolderOthersCanReadIsRefusedAndLeftAsItWas)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Open to all, open to the group only, and open to others for passing through only: one bit
    // beyond the owner's is enough for a refusal.
    for (const unsigned mode : {0755u, 0750u, 0701u}) {
        const QString folder = root.path() + QStringLiteral("/open-%1").arg(mode, 0, 8);
        ASSERT_TRUE(QDir().mkdir(folder));
        // Sets the mode explicitly, because the one mkdir gives depends on the umask of whoever
        // runs the test.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        identity::IdentityStore store;
        const auto error = store.open(folder);
        ASSERT_TRUE(error.has_value()) << mode;
        EXPECT_TRUE(error->contains("open to other users")) << error->toStdString();
        EXPECT_EQ(modeOf(folder), mode) << "its mode is not changed";
        EXPECT_TRUE(QDir(folder).isEmpty()) << "nothing is created in it";
    }

    // Neither level of this path exists yet, so open() has to create both, and the folder it makes
    // is for its owner alone.
    const QString fresh = root.path() + QStringLiteral("/new/identity");
    identity::IdentityStore store;
    ASSERT_FALSE(store.open(fresh).has_value());
    EXPECT_EQ(modeOf(fresh), 0700u);
}

} // namespace
