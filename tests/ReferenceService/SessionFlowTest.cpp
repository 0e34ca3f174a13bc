/*
 * Drives the identity service in process through whole flows: authorize page, decision, code
 * exchange, refresh, revocation, consents and the checks on malformed or misdirected requests. A
 * typical test takes a page or a code from the fixture's helpers, posts the next step and checks
 * the status together with the error name. The session JSON from one step feeds the small helpers
 * below, which turn it into the bearer, proof or body of the next, so an old session is replayed
 * by passing the older object. The tests share core, store and clock with the fixture; expiry is
 * reached by advancing clock, and core is reset before store.
 */
#include "IdentityFixture.h"

#include "ReferenceService/Rfc3339.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

using namespace identitytest;
using identity::HeaderList;

class SessionFlowTest : public IdentityFixture {
protected:
    QUrlQuery callbackQuery(const identity::ServiceResponse& response)
    {
        return QUrlQuery(QUrl(QString::fromUtf8(response.header("Location"))));
    }
    // Doubles as the probe for whether a session is still alive: 200 while it is, 401 once it was
    // rotated away, replayed or revoked. An empty proof is enough only for a session that was
    // issued without a key.
    identity::ServiceResponse appDataToken(const QJsonObject& session, const HeaderList& proof)
    {
        return post("/api/app-data-token", {{"app_slug", "vostrand"}}, bearer(session) + proof);
    }
    // Passing the session token makes the proof carry ath, which a bound session demands on bearer
    // calls. The path has to be the one actually posted to, because the proof names its URL.
    HeaderList tokenProof(const QJsonObject& session, const QByteArray& path)
    {
        return proofFor("POST", path, session.value("tas").toString().toLatin1());
    }
    // Sends no bearer header, since the refresh token in the body is the credential. That is why
    // the proofs passed here come from proofFor without an access token.
    identity::ServiceResponse refresh(const QJsonObject& session, const HeaderList& proof)
    {
        return post("/api/app-sessions/refresh",
                    {{"app_slug", "vostrand"}, {"refresh_token", session.value("refresh_token")}, {"client_version", "2.1.6"}},
                    proof);
    }
};

TEST_F(SessionFlowTest, TheSignInPageNamesTheProviderRunsNoScriptAndCannotBeFramed)
{
    const auto page = call("GET", authorizeTarget());
    ASSERT_EQ(page->status, 200);
    const QString html = QString::fromUtf8(page->body);
    EXPECT_TRUE(html.contains("Sign in to Vostrand on this computer"));
    EXPECT_TRUE(html.contains("Google"));
    EXPECT_TRUE(html.contains("value=\"approve\"") && html.contains("value=\"deny\""));
    EXPECT_FALSE(html.contains("<script", Qt::CaseInsensitive));
    // The page has to carry the request id, because decide() posts it back to name the pending
    // request.
    EXPECT_FALSE(requestIdOf(page->body).isEmpty());
    const QByteArray policy = page->header("Content-Security-Policy");
    // The decision post is answered with a redirect to the vostrand: scheme, and some browsers
    // apply form-action to that redirect as well, so 'self' alone could block the way back to the
    // app.
    EXPECT_TRUE(policy.contains("form-action 'self' vostrand:"));
    EXPECT_TRUE(policy.contains("frame-ancestors 'none'"));
    EXPECT_EQ(page->header("X-Frame-Options"), "DENY");
}

TEST_F(SessionFlowTest, ReflectedValuesAreEscaped)
{
    identity::ServiceOptions options;
    options.accountEmail = "<b>x</b>@example.org";
    // An account outlives a restart, so resetting the objects is not enough: the folder goes too,
    // and start(options) begins from an empty store. Both objects are released first so that no
    // open database is left in the folder being removed.
    core.reset();
    store.reset();
    QDir(folder()).removeRecursively();
    start(options);
    const auto page = call("GET", authorizeTarget());
    EXPECT_FALSE(page->body.contains("<b>x</b>"));
    // Needed beside the check above, which would also pass if the page did not show the address at
    // all.
    EXPECT_TRUE(page->body.contains("&lt;b&gt;x&lt;/b&gt;"));
}

TEST_F(SessionFlowTest, AuthorizeRefusals)
{
    struct Case {
        const char* name;
        QList<QPair<QString, QString>> changes;
        QStringList removed;
        int status;
        const char* error; // of the redirect; none for an error page
        // False just for the row that removes state, where there is no value to send back.
        bool stateEchoed = true;
    };
    // The first three rows expect an error page, the others a redirect. With an unknown client or
    // callback there is no confirmed address to report to; once both are known, a fault such as
    // response_type=token goes back to the app as error=unsupported_response_type.
    const Case cases[] = {
        {"unknown client", {{"client_id", "other"}}, {}, 400, nullptr},
        {"unknown callback", {{"redirect_uri", "https://evil.example/cb"}}, {}, 400, nullptr},
        {"repeated parameter", {}, {}, 400, nullptr},
        {"implicit flow", {{"response_type", "token"}}, {}, 302, "unsupported_response_type"},
        {"no state", {}, {"state"}, 302, "invalid_request", false},
        {"plain PKCE", {{"code_challenge_method", "plain"}}, {}, 302, "invalid_request"},
        {"short challenge", {{"code_challenge", "abc"}}, {}, 302, "invalid_request"},
        {"no app slug", {}, {"tolvane_app_slug"}, 302, "invalid_request"},
        {"no library version", {}, {"tolvane_lib_version"}, 302, "invalid_request"},
        {"unknown provider", {{"provider", "facebook"}}, {}, 302, "invalid_request"},
        {"other prompt", {{"prompt", "login"}}, {}, 302, "invalid_request"},
    };
    for (const Case& c : cases) {
        QByteArray target = authorizeTarget(c.changes, c.removed);
        // A duplicate cannot be written as a change or a removal, so it is appended to the
        // finished target. The row is found by its name: renamed in the table alone, it would send
        // a valid request and get 200 instead of 400.
        if (QByteArray(c.name) == "repeated parameter")
            target += "&state=second";
        const auto response = call("GET", target);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        if (!c.error) {
            EXPECT_TRUE(response->header("Location").isEmpty()) << c.name << ": an error page never redirects";
            continue;
        }
        const QUrl location(QString::fromUtf8(response->header("Location")));
        EXPECT_EQ(location.scheme(), "vostrand") << c.name;
        const QUrlQuery query(location);
        EXPECT_EQ(query.queryItemValue("error"), c.error) << c.name;
        EXPECT_EQ(query.hasQueryItem("state"), c.stateEchoed) << c.name;
        // The default decoding of QUrlQuery may leave delimiters such as the encoded colon and
        // slashes of an origin in place, so the comparison asks for the fully decoded value.
        EXPECT_EQ(query.queryItemValue("iss", QUrl::FullyDecoded), kOrigin) << c.name;
        EXPECT_FALSE(query.hasQueryItem("code")) << c.name;
    }
}

TEST_F(SessionFlowTest, ApproveRedirectsWithCodeStateAndIssuerOnceAndDenyWithAccessDenied)
{
    const auto page = call("GET", authorizeTarget());
    const QByteArray requestId = requestIdOf(page->body);
    const auto approved = decide(requestId, "approve");
    ASSERT_EQ(approved.status, 302);
    EXPECT_TRUE(approved.header("Location").startsWith("vostrand://auth/callback?"));
    const QUrlQuery query = callbackQuery(approved);
    EXPECT_TRUE(query.queryItemValue("code").startsWith("tac_"));
    EXPECT_EQ(query.queryItemValue("state"), "st-1");
    EXPECT_EQ(query.queryItemValue("iss", QUrl::FullyDecoded), kOrigin);

    const auto again = decide(requestId, "approve");
    EXPECT_EQ(again.status, 400) << "a request id is single-use";
    EXPECT_TRUE(again.header("Location").isEmpty());

    // Fetches a new page because the approval above has used up the first request id. Denying with
    // the old one would give 400 and no redirect.
    const auto denied = decide(requestIdOf(call("GET", authorizeTarget())->body), "deny");
    ASSERT_EQ(denied.status, 302);
    EXPECT_EQ(callbackQuery(denied).queryItemValue("error"), "access_denied");
    EXPECT_EQ(callbackQuery(denied).queryItemValue("state"), "st-1");
    EXPECT_FALSE(callbackQuery(denied).hasQueryItem("code"));
}

TEST_F(SessionFlowTest, TheDecisionRefusesOtherOriginsAndOtherContentTypes)
{
    const QByteArray requestId = requestIdOf(call("GET", authorizeTarget())->body);
    // The content type is the accepted one, so the foreign Origin alone explains the 403. The next
    // post turns this round, with no foreign Origin but a wrong type, and gets 415.
    const auto crossSite = call("POST", "/authorize/decision",
                                {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", "https://evil.example"}},
                                "request_id=" + requestId + "&decision=approve");
    EXPECT_EQ(crossSite->status, 403);
    const auto wrongType = call("POST", "/authorize/decision", {{"Content-Type", "text/plain"}},
                                "request_id=" + requestId + "&decision=approve");
    EXPECT_EQ(wrongType->status, 415);
    // Works as a check on the two refusals: had either of them consumed the request id, this would
    // answer 400.
    EXPECT_EQ(decide(requestId, "approve").status, 302) << "refused posts left the request usable";
}

TEST_F(SessionFlowTest, ExchangeIssuesAWeekLongSessionForTheLocalAccount)
{
    const auto response = post("/api/app-sessions/exchange", exchangeBody(approvedCode()));
    ASSERT_EQ(response.status, 200) << response.body.toStdString();
    const QJsonObject session = json(response);
    EXPECT_TRUE(session.value("ok").toBool());
    EXPECT_TRUE(session.value("tas").toString().startsWith("tas_"));
    // Four characters of prefix plus 43 of token make 47. The refresh token has the same length.
    EXPECT_EQ(session.value("tas").toString().size(), 4 + 43);
    EXPECT_EQ(session.value("refresh_token").toString().size(), 4 + 43);
    EXPECT_EQ(session.value("expires_in").toInteger(), 7 * 24 * 3600);
    // Exact equality holds because the service and the test read the same clock, which is not
    // advanced between the exchange and this line.
    EXPECT_EQ(session.value("expires_at").toString(),
              identity::formatRfc3339(clock.now() + std::chrono::hours(7 * 24)));
    // The shape of a version 7 UUID in lower case after the ta_ prefix: the third group starts
    // with the version digit 7 and the fourth with a variant digit from 8 to b.
    static const QRegularExpression wellFormed(
        "^ta_[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(wellFormed.match(session.value("tolvane_account_id").toString()).hasMatch());
    EXPECT_EQ(session.value("tolvane_account_id").toString(), core->accountId());
    EXPECT_EQ(session.value("email").toString(), core->accountEmail());
    EXPECT_EQ(session.value("app_slug").toString(), "vostrand");
}

TEST_F(SessionFlowTest, CodesAreSingleUsePkceCheckedAndShortLived)
{
    struct Case {
        const char* name;
        // A function rather than a finished body, since each row gets its own code inside the
        // loop.
        std::function<QJsonObject(const QByteArray& code)> body;
        std::chrono::seconds wait{0};
        // False where the issued code is never presented, so that there is nothing to find spent
        // afterwards.
        bool spendsTheCode = true;
    };
    // Each row departs from a good exchange in one respect. The wrong verifier still has 43
    // characters, the least PKCE allows, so it fails on the mismatch and not on its length. The
    // expired row waits 301 seconds, one past five minutes.
    const Case cases[] = {
        {"wrong verifier", [this](const QByteArray& code) { return exchangeBody(code, QString(43, 'a')); }},
        {"no verifier", [this](const QByteArray& code) {
             auto body = exchangeBody(code);
             body.remove("code_verifier");
             return body;
         }},
        {"other callback", [this](const QByteArray& code) {
             auto body = exchangeBody(code);
             body["redirect_uri"] = "vostrand://auth/other";
             return body;
         }},
        {"other app", [this](const QByteArray& code) {
             auto body = exchangeBody(code);
             body["app_slug"] = "other";
             return body;
         }},
        {"expired", [this](const QByteArray& code) { return exchangeBody(code); }, std::chrono::seconds(301)},
        {"unknown code", [this](const QByteArray&) { return exchangeBody("tac_unknown"); }, {}, false},
    };
    for (const Case& c : cases) {
        const QByteArray code = approvedCode();
        clock.advance(c.wait);
        const auto refused = post("/api/app-sessions/exchange", c.body(code));
        EXPECT_EQ(refused.status, 400) << c.name;
        EXPECT_EQ(errorOf(refused), "invalid_grant") << c.name;
        if (c.spendsTheCode) {
            // The second attempt uses the correct body, so its refusal shows that the first one
            // spent the code. For the expired row it proves less: the clock is not turned back,
            // and the code would be refused by age anyway.
            EXPECT_EQ(errorOf(post("/api/app-sessions/exchange", exchangeBody(code))), "invalid_grant")
                << c.name << ": a refused attempt spends the code";
        }
    }
}

TEST_F(SessionFlowTest, AReusedCodeRevokesWhatItIssued)
{
    const QByteArray code = approvedCode();
    const QJsonObject session = json(post("/api/app-sessions/exchange", exchangeBody(code)));
    // Establishes that the session works before the replay; without it the 401 further down could
    // have another cause. The exchange carried no proof, so the session is unbound and needs none
    // here.
    ASSERT_EQ(appDataToken(session, {}).status, 200);
    const auto replay = post("/api/app-sessions/exchange", exchangeBody(code));
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(errorOf(replay), "invalid_grant");
    EXPECT_EQ(appDataToken(session, {}).status, 401);
    EXPECT_EQ(errorOf(refresh(session, {})), "invalid_grant");
}

TEST_F(SessionFlowTest, RefreshRotatesAndASpentTokenRevokesTheFamily)
{
    const QJsonObject first = signIn(false);
    // One hour is far inside the week a session lasts, so the 401 for the first token comes from
    // the rotation and not from expiry.
    clock.advance(std::chrono::hours(1));
    const auto rotated = refresh(first, {});
    ASSERT_EQ(rotated.status, 200) << rotated.body.toStdString();
    const QJsonObject second = json(rotated);
    EXPECT_NE(second.value("tas"), first.value("tas"));
    EXPECT_NE(second.value("refresh_token"), first.value("refresh_token"));
    EXPECT_EQ(appDataToken(first, {}).status, 401) << "the rotated-away session token is over";
    EXPECT_EQ(appDataToken(second, {}).status, 200);

    // The first refresh token was spent by the rotation. Presenting it again is refused and also
    // ends the second session, which had worked just above, along with its unused refresh token.
    const auto replay = refresh(first, {});
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(errorOf(replay), "invalid_grant");
    EXPECT_EQ(appDataToken(second, {}).status, 401) << "a replay ends everything issued from the sign-in";
    EXPECT_EQ(errorOf(refresh(second, {})), "invalid_grant");
}

TEST_F(SessionFlowTest, RefreshTokensExpireAfterNinetyDays)
{
    const QJsonObject session = signIn(false);
    // One second past the limit. The session token ran out long before, but refresh() does not
    // send it, so the error concerns the refresh token alone.
    clock.advance(std::chrono::hours(90 * 24) + std::chrono::seconds(1));
    EXPECT_EQ(errorOf(refresh(session, {})), "invalid_grant");
}

TEST_F(SessionFlowTest, ABoundSessionNeedsItsKeysProofWithAth)
{
    const QJsonObject session = signIn(true);
    ASSERT_TRUE(session.value("ok").toBool());
    const testsupport::DpopProofSigner otherKey;
    // Method, URL, access token and time are all right for the call, which leaves the signing key
    // as the only reason to refuse this proof.
    testsupport::DpopProofSigner::Claims foreign;
    foreign.method = "POST";
    foreign.url = kOrigin + "/api/app-data-token";
    foreign.accessToken = session.value("tas").toString().toLatin1();
    foreign.iat = nowSeconds();

    const auto noProof = appDataToken(session, {});
    EXPECT_EQ(noProof.status, 401);
    EXPECT_EQ(errorOf(noProof), "invalid_dpop_proof");
    EXPECT_EQ(errorOf(appDataToken(session, {{"DPoP", otherKey.proof(foreign)}})), "invalid_dpop_proof");
    // The right key this time, but the proof was made without the session token and so lacks ath.
    EXPECT_EQ(errorOf(appDataToken(session, proofFor("POST", "/api/app-data-token"))), "invalid_dpop_proof")
        << "a proof without ath";
    const auto granted = appDataToken(session, tokenProof(session, "/api/app-data-token"));
    ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
    EXPECT_TRUE(json(granted).value("app_data_token").toString().startsWith("tad_"));
    EXPECT_TRUE(identity::parseRfc3339(json(granted).value("expires_at").toString()));

    // The same error name as above but with status 400, where a bearer call gets 401. The refresh
    // that follows uses the same token and succeeds, so the proof is checked before the token is
    // spent.
    const auto unprovenRefresh = refresh(session, {});
    EXPECT_EQ(unprovenRefresh.status, 400);
    EXPECT_EQ(errorOf(unprovenRefresh), "invalid_dpop_proof");
    const auto refreshed = refresh(session, proofFor("POST", "/api/app-sessions/refresh"));
    EXPECT_EQ(refreshed.status, 200) << "a refused refresh does not spend the token";
    // An exchange without any proof is accepted and yields an unbound session, but a malformed
    // proof is refused and not treated as absent.
    const auto badExchangeProof =
        post("/api/app-sessions/exchange", exchangeBody(approvedCode()), {{"DPoP", "not.a.proof"}});
    EXPECT_EQ(badExchangeProof.status, 400);
    EXPECT_EQ(errorOf(badExchangeProof), "invalid_dpop_proof");
}

TEST_F(SessionFlowTest, RevokeEndsTheSessionAndItsRefreshToken)
{
    const QJsonObject session = signIn(true);
    // The refusal must leave the session alive, as the next call revokes it with the same token
    // and a proof.
    EXPECT_EQ(call("POST", "/api/sessions/revoke", bearer(session))->status, 401) << "bound: the proof is needed";
    const auto revoked = call("POST", "/api/sessions/revoke", bearer(session) + tokenProof(session, "/api/sessions/revoke"));
    ASSERT_EQ(revoked->status, 200);
    EXPECT_TRUE(json(*revoked).value("ok").toBool());
    EXPECT_EQ(appDataToken(session, tokenProof(session, "/api/app-data-token")).status, 401);
    // The proof is valid, so invalid_grant, not invalid_dpop_proof, shows that the refresh token
    // itself has ended.
    EXPECT_EQ(errorOf(refresh(session, proofFor("POST", "/api/app-sessions/refresh"))), "invalid_grant");
}

TEST_F(SessionFlowTest, AppleCodesRegisteredInProcessAreExchangedOnce)
{
    const QByteArray code = core->registerAppleCode();
    const QJsonObject body{{"app_slug", "vostrand"}, {"authorization_code", QString::fromLatin1(code)}};
    const auto first = post("/api/integrations/apple/authcode", body, proofFor("POST", "/api/integrations/apple/authcode"));
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    EXPECT_TRUE(json(first).value("is_new_user").toBool());
    EXPECT_TRUE(json(first).value("tas").toString().startsWith("tas_"));
    // The code was used by the call before, so this one is a replay. As with sign-in codes, it is
    // refused and also ends the session the first use created.
    EXPECT_EQ(errorOf(post("/api/integrations/apple/authcode", body)), "invalid_grant");
    EXPECT_EQ(appDataToken(json(first), tokenProof(json(first), "/api/app-data-token")).status, 401)
        << "the replay revoked the session";

    // A new code for the same local account: is_new_user is now false, even though the session
    // from the first sign-in has been revoked.
    const QJsonObject second{{"app_slug", "vostrand"},
                             {"authorization_code", QString::fromLatin1(core->registerAppleCode())}};
    EXPECT_FALSE(json(post("/api/integrations/apple/authcode", second)).value("is_new_user").toBool());
}

TEST_F(SessionFlowTest, ConsentsNeedTheSessionAndAKnownKind)
{
    const QJsonObject session = signIn(true);
    const QJsonObject terms{{"kind", "terms"},
                            {"version", "v1-2026-06"},
                            {"surface", "vostrand_mac_siwa_confirm"},
                            {"verbatim_text", "By creating an account you agree to the Terms of Service and Privacy Policy"}};
    EXPECT_EQ(post("/api/account/consents", terms, bearer(session) + tokenProof(session, "/api/account/consents")).status,
              200);
    // A copy differing only in kind, sent with a valid bearer and proof, so the 400 is about the
    // kind.
    QJsonObject unknown = terms;
    unknown["kind"] = "cookies";
    EXPECT_EQ(post("/api/account/consents", unknown, bearer(session) + tokenProof(session, "/api/account/consents")).status,
              400);
    EXPECT_EQ(post("/api/account/consents", terms).status, 401);
    // One row from the three posts: neither the unknown kind nor the post without a session was
    // stored.
    EXPECT_EQ(store->scalar("SELECT count(*) FROM consents").toInt(), 1);
}

TEST_F(SessionFlowTest, ARestartKeepsTheSessionAndTheAccount)
{
    const QJsonObject session = signIn(true);
    // Copied before restart(), which replaces the core that is asked again afterwards.
    const QString account = core->accountId();
    restart();
    EXPECT_EQ(core->accountId(), account);
    EXPECT_EQ(appDataToken(session, tokenProof(session, "/api/app-data-token")).status, 200);
}

TEST_F(SessionFlowTest, SecretsAreStoredOnlyAsHashes)
{
    const QJsonObject session = signIn(true);
    core.reset();
    store.reset(); // checkpoints the log into the file
    QByteArray everything;
    // Reads every file in the folder and not just the database, so a token left in a side file
    // such as a write-ahead log would be found too.
    for (const QString& name : QDir(folder()).entryList(QDir::Files)) {
        QFile file(QDir(folder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        everything += file.readAll();
    }
    EXPECT_FALSE(everything.contains(session.value("tas").toString().toLatin1()));
    EXPECT_FALSE(everything.contains(session.value("refresh_token").toString().toLatin1()));
    // Both objects are null after the resets, so they are built again on the same folder before
    // the fixture finishes.
    start();
}

TEST_F(SessionFlowTest, BadRequestsAreRefusedAndStoreNothing)
{
    struct Case {
        const char* name;
        HeaderList headers;
        QByteArray body;
        int status;
        const char* error;
    };
    // The last row is 64 * 1024 + 1 = 65537 bytes, one over 64 KiB. It consists of spaces and is
    // no valid JSON either, so the expected 413 instead of 400 means size is judged before the
    // content is parsed.
    const Case cases[] = {
        {"not JSON", {{"Content-Type", "application/json"}}, "{", 400, "invalid_request"},
        {"an array", {{"Content-Type", "application/json"}}, "[]", 400, "invalid_request"},
        {"code of the wrong type", {{"Content-Type", "application/json"}}, R"({"app_slug":"vostrand","code":5})", 400,
         "invalid_request"},
        {"a form post", {{"Content-Type", "text/plain"}}, R"({"app_slug":"vostrand","code":"x"})", 415,
         "unsupported_media_type"},
        {"no type", {}, R"({"app_slug":"vostrand","code":"x"})", 415, "unsupported_media_type"},
        {"too large", {{"Content-Type", "application/json"}}, QByteArray(64 * 1024 + 1, ' '), 413, "payload_too_large"},
    };
    for (const Case& c : cases) {
        const auto response = call("POST", "/api/app-sessions/exchange", c.headers, c.body);
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(errorOf(*response), c.error) << c.name;
    }
    // Nobody signs in during this test, so a single row would mean that one of the refused
    // exchanges had stored something.
    EXPECT_EQ(store->scalar("SELECT count(*) FROM families").toInt(), 0);
}

TEST_F(SessionFlowTest, OnlyTheServicesOwnHostIsServedAndNoCorsIsOffered)
{
    // Handed straight to the core because the Host header is what is tested. call() is no use
    // here: its requests pass without naming a Host, while a bare request gets 400 below.
    identity::ServiceRequest request{"GET", "/healthz", {{"Host", "evil.example:27390"}}, {}};
    std::optional<identity::ServiceResponse> answer;
    core->handle(request, [&](auto response) { answer = response; });
    EXPECT_EQ(answer->status, 421);
    request.headers = {};
    // answer still holds the 421 from before, so if this call gave no answer, the check for 400
    // would fail and not pass by accident.
    core->handle(request, [&](auto response) { answer = response; });
    EXPECT_EQ(answer->status, 400);

    // With no CORS header on the reply, a browser fails the preflight and never sends the real
    // request from a foreign page.
    const auto preflight = call("OPTIONS", "/api/app-data-token", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(preflight->status, 405);
    EXPECT_TRUE(preflight->header("Access-Control-Allow-Origin").isEmpty());
    EXPECT_EQ(call("GET", "/nowhere")->status, 404);
}

} // namespace
