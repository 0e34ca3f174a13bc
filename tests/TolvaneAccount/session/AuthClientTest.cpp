/*
 * Checks how AuthClient builds its requests, turns replies into results or TolvaneError values,
 * and refreshes a session that is about to expire or was refused. A typical test queues replies on
 * the scripted transport, calls the client, waits for its task and then reads back the recorded
 * requests. The fixture also collects log entries, deprecation notices and session rotations,
 * reported through callbacks. Replies are queued before the call that uses them, and ones held
 * back with Hold::untilReleased let a test act while a request is still under way.
 */
#include "Platform/TransportError.h"
#include "TolvaneAccount/session/AuthClient.h"
#include "TolvaneAccount/session/Base64Url.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/TolvaneJSON.h"
#include "support/FakeClock.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TaskWait.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

using namespace tolvane;
using platform::HttpReply;
using platform::HttpRequest;
using platform::TransportError;
using testsupport::ScriptedHttpTransport;


namespace {

// One call of config.logger, kept so that tests can check the event and its fields and TearDown
// can search the values for secrets.
struct LogEntry {
    TolvaneLogLevel level;
    QString event;
    QMap<QString, QString> fields;
};

// The body of a successful refresh or exchange. The refresh token defaults to one that differs
// from rt-1 and rt-2, so a rotation hands out a new one. expires_at has fractional seconds here,
// while the app data replies below have none.
QByteArray sessionJson(const QString& tas, const QString& refreshToken = QStringLiteral("rt-next"))
{
    return QJsonDocument(QJsonObject {{"ok", true},
                                      {"tas", tas},
                                      {"refresh_token", refreshToken},
                                      {"expires_at", "2026-01-08T00:00:00.000Z"},
                                      {"tolvane_account_id", "ta_1"},
                                      {"email", "a@example.org"},
                                      {"app_slug", "vostrand"}})
        .toJson(QJsonDocument::Compact);
}

// A body that is empty or not a JSON object gives an empty object, so comparing the whole object
// also catches a body that was not sent.
QJsonObject bodyOf(const HttpRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Reads the claims of the request's proof without checking its signature. The proof is a JWT,
// header.payload.signature, so part 1 is the payload. A missing header, a missing part or text
// that does not decode all end in an empty object, which is why HeadersUrlAndProofs asserts the
// header before it checks that ath is absent.
QJsonObject proofClaims(const HttpRequest& request)
{
    const auto proof = request.header("DPoP");
    if (!proof)
        return {};
    const QList<QByteArray> parts = proof->split('.');
    return QJsonDocument::fromJson(Base64Url::decode(QString::fromLatin1(parts.value(1))).value_or(QByteArray())).object();
}

// Holds the signer, clock, transport and config that the clients of one test share, and the lists
// their callbacks write to. The callbacks capture this, so a client must not outlive the fixture;
// the tests keep theirs in local variables.
class AuthClientTest : public ::testing::Test {
protected:
    // Tests may change config after this, but do so before calling makeClient, which hands the
    // config to the new client.
    void SetUp() override
    {
        transport = std::make_shared<ScriptedHttpTransport>();
        signer = std::make_shared<DPoPSigner>(storage, sharedClock);
        config.identityURL = QUrl(QStringLiteral("https://id.example:8443/base/path/"));
        config.appSlug = QStringLiteral("vostrand");
        config.clientVersion = QStringLiteral("1.9.5");
        config.libVersion = QStringLiteral("0.9.2");
        config.urlSession = transport;
        config.logger = [this](TolvaneLogLevel level, const QString& event, const QMap<QString, QString>& fields) {
            log.push_back({level, event, fields});
        };
    }

    void TearDown() override
    {
        // Whatever went through the client, no logged field may hold a secret of it.
        const QStringList secrets {"tas-1", "tas-2", "rt-1", "rt-2", "rt-next", "the-code", "the-verifier",
                                   "apple-code", "apple-id-token", "tad-1", "eyJ"};
        for (const LogEntry& entry : log)
            for (const QString& value : entry.fields)
                for (const QString& secret : secrets)
                    EXPECT_FALSE(value.contains(secret)) << entry.event.toStdString() << ": " << value.toStdString();
    }

    // Builds a client with a throttle of its own, so failures and request counts of another client
    // do not carry over, while signer, transport and clock stay shared. With withSigner false the
    // client gets a null signer and sends no DPoP header.
    std::shared_ptr<AuthClient> makeClient(bool withSigner = true)
    {
        // The last argument is the throttle's way to wait. It returns at once, so a wait costs the
        // test no real time.
        auto throttle = std::make_shared<IdentityThrottle>(
            IdentityThrottleOptions {}, config.logger, clock,
            [](IdentityThrottle::Seconds, platform::CancelToken) -> QCoro::Task<void> { co_return; });
        auto client = AuthClient::create(config, withSigner ? signer : nullptr, throttle, sharedClock);
        client->onDeprecationNotice = [this](const QList<TolvaneDeprecationNotice>& list) { notices.append(list); };
        // Records the refresh token that was used up together with the new tas, for example
        // {"rt-1", "tas-2"}.
        client->onSessionRefreshed = [this](const QString& spent, const TasResponse& response) {
            rotations.push_back({spent, response.tas});
        };
        return client;
    }

    // expiresIn counts from the fake clock and may be negative for a session that has already
    // expired. The tas is tas-1, the token the tests pass to the client. This only fills the
    // fixture; a client sees the session after provideStoredSession.
    void storeSession(std::chrono::hours expiresIn, std::optional<QString> refreshToken = QStringLiteral("rt-1"))
    {
        StoredSession session;
        session.tas = QStringLiteral("tas-1");
        session.refreshToken = refreshToken;
        session.expiresAt = clock.now() + expiresIn;
        stored = session;
    }

    // The provider reads stored at each call, so a test can change it afterwards, as
    // OneRefreshAndOneResendAfterA401 does with the refresh token.
    void provideStoredSession(AuthClient& client)
    {
        client.currentSessionProvider = [this] { return stored; };
    }

    // Runs the task to its end and returns the TolvaneError it throws, so tests can compare whole
    // errors. An exception of another type passes through and fails the test.
    template <class T>
    static TolvaneError errorOf(QCoro::Task<T> task)
    {
        try {
            testsupport::waitFor(std::move(task));
        } catch (const TolvaneError& error) {
            return error;
        }
        // ADD_FAILURE records the failure and goes on, whereas a fatal FAIL cannot be used in a
        // function that returns a value. The error returned below is one that no test here
        // expects, so the caller's comparison fails as well.
        ADD_FAILURE() << "no TolvaneError";
        return TolvaneError::notSignedIn();
    }

    // Shows which events came when a count of log entries is wrong.
    QStringList events() const
    {
        QStringList names;
        for (const LogEntry& entry : log)
            names.append(entry.event);
        return names;
    }

    // Declared before clock, which is a reference into it: members are initialised in the order of
    // their declaration. The shared pointer goes to signer and client, the reference to the
    // throttle and to storeSession.
    const std::shared_ptr<testsupport::FakeClock> sharedClock = std::make_shared<testsupport::FakeClock>();
    testsupport::FakeClock& clock = *sharedClock;
    // Declared before signer, which is built on it, and so destroyed after it.
    InMemoryStorage storage;
    std::shared_ptr<DPoPSigner> signer;
    std::shared_ptr<ScriptedHttpTransport> transport;
    TolvaneConfig config;
    std::vector<LogEntry> log;
    QList<TolvaneDeprecationNotice> notices;
    std::vector<std::pair<QString, QString>> rotations;
    // What currentSessionProvider returns; empty until storeSession is called.
    std::optional<StoredSession> stored;
};

// Sends one request with a token and one without, then one from a client that has no signer, to
// show which headers each of them gets.
TEST_F(AuthClientTest, HeadersUrlAndProofs)
{
    auto client = makeClient();
    transport->enqueue(ScriptedHttpTransport::json(200, R"({"ok":true,"app_data_token":"tad-1","expires_at":"2026-01-01T01:00:00Z"})"));
    EXPECT_EQ(testsupport::waitFor(client->getAppDataToken("tas-1")), "tad-1");
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")));
    testsupport::waitFor(client->exchange("the-code", "the-verifier", "vostrand://auth/callback", std::nullopt));

    ASSERT_EQ(transport->requests().size(), 2);
    const HttpRequest& appData = transport->requests()[0];
    EXPECT_EQ(appData.method, "POST");
    // The endpoint replaces the path of identityURL: /base/path/ is gone, while host and port
    // stay.
    EXPECT_EQ(appData.url, QUrl("https://id.example:8443/api/app-data-token"));
    EXPECT_EQ(appData.timeout, std::chrono::milliseconds(60'000));
    // The names are compared as one list, so an extra, missing or moved header fails the test.
    QList<QByteArray> names;
    for (const auto& header : appData.headers)
        names.append(header.first);
    EXPECT_EQ(names, (QList<QByteArray> {"Content-Type", "Accept", "User-Agent", "Tolvane-Lib-Version",
                                         "Tolvane-Client-Version", "Authorization", "DPoP"}));
    EXPECT_EQ(appData.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(appData.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(appData.header("User-Agent"), QByteArray("TolvaneAccount/0.9.2 (1.9.5)"));
    EXPECT_EQ(appData.header("Tolvane-Lib-Version"), QByteArray("0.9.2"));
    EXPECT_EQ(appData.header("Tolvane-Client-Version"), QByteArray("1.9.5"));
    EXPECT_EQ(appData.header("Authorization"), QByteArray("Bearer tas-1"));
    // htu names the URL the proof was made for, and ath ties the proof to the access token sent
    // with it, so both have to fit this very request.
    EXPECT_EQ(proofClaims(appData).value("htu").toString(), "https://id.example:8443/api/app-data-token");
    EXPECT_TRUE(proofClaims(appData).contains("ath"));
    EXPECT_EQ(bodyOf(appData), (QJsonObject {{"app_slug", "vostrand"}}));

    // A sign-in exchange binds the key: a proof without "ath", and no Authorization.
    const HttpRequest& exchange = transport->requests()[1];
    EXPECT_FALSE(exchange.header("Authorization"));
    // An ASSERT, because a missing proof would give empty claims and let the check for ath below
    // pass.
    ASSERT_TRUE(exchange.header("DPoP"));
    EXPECT_FALSE(proofClaims(exchange).contains("ath"));
    EXPECT_EQ(proofClaims(exchange).value("htm").toString(), "POST");

    // Without a signer: a token gives Authorization only.
    auto unsigned_ = makeClient(false);
    transport->enqueue(ScriptedHttpTransport::reply(204));
    testsupport::waitFor(unsigned_->revokeSession("tas-1"));
    EXPECT_EQ(transport->lastRequest().header("Authorization"), QByteArray("Bearer tas-1"));
    EXPECT_FALSE(transport->lastRequest().header("DPoP"));
    // revokeSession carries its token in the header alone, so there is no body to send.
    EXPECT_TRUE(transport->lastRequest().body.isEmpty());
}

// Most bodies are compared as whole objects, which also shows that a value left out gives no key
// at all instead of a null.
TEST_F(AuthClientTest, RequestBodies)
{
    auto client = makeClient();
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")));
    testsupport::waitFor(client->exchange("the-code", std::nullopt, "vostrand://auth/callback", std::nullopt));
    // There is no code_verifier and no install_id: the caller passed neither, and config.installID
    // is not set yet.
    EXPECT_EQ(bodyOf(transport->lastRequest()), (QJsonObject {{"app_slug", "vostrand"},
                                                               {"code", "the-code"},
                                                               {"redirect_uri", "vostrand://auth/callback"},
                                                               {"client_version", "1.9.5"}}));

    // From here config has an install id. makeClient is called again so that a client gets it.
    config.installID = QStringLiteral("install-config");
    auto configured = makeClient();
    transport->enqueue(ScriptedHttpTransport::json(200, R"({"ok":true})"));
    const auto apple = testsupport::waitFor(configured->exchangeAppleAuthCode("apple-code", std::nullopt, "install-caller"));
    // The id from the caller wins over the configured one. Unlike the exchange above and the
    // refresh below, this body has no client_version.
    EXPECT_EQ(bodyOf(transport->lastRequest()), (QJsonObject {{"app_slug", "vostrand"},
                                                               {"authorization_code", "apple-code"},
                                                               {"install_id", "install-caller"}}));
    // A reply with ok alone is enough here; the other fields stay empty instead of making it
    // malformed.
    EXPECT_EQ(apple, (AuthClient::AppleAuthcodeResponse {.ok = true, .tolvaneAccountId = {}, .email = {}, .tas = {},
                                                          .refreshToken = {}, .expiresAt = {}, .isNewUser = {}}));

    // With std::nullopt in place of the caller's id, the configured one is sent.
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")));
    testsupport::waitFor(configured->exchange("the-code", "the-verifier", std::nullopt, std::nullopt));
    EXPECT_EQ(bodyOf(transport->lastRequest()).value("install_id").toString(), "install-config");
    EXPECT_EQ(bodyOf(transport->lastRequest()).value("code_verifier").toString(), "the-verifier");

    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")));
    testsupport::waitFor(configured->refresh("rt-1"));
    // A refresh sends no install_id, although this client has one configured.
    EXPECT_EQ(bodyOf(transport->lastRequest()), (QJsonObject {{"app_slug", "vostrand"},
                                                               {"refresh_token", "rt-1"},
                                                               {"client_version", "1.9.5"}}));
    // The refresh token travels in the body, so there is no access token to send or to bind the
    // proof to.
    EXPECT_FALSE(transport->lastRequest().header("Authorization"));
    EXPECT_FALSE(proofClaims(transport->lastRequest()).contains("ath"));
}

// Each case makes one refresh and expects one error and one log entry. A 200 can still fail, when
// its body does not decode or says ok false.
TEST_F(AuthClientTest, RefreshRepliesMapToErrors)
{
    struct Case {
        const char* name;
        // Either a reply from the service or a failure of the transport itself; std::visit below
        // picks the enqueue that fits.
        std::variant<HttpReply, TransportError> answer;
        TolvaneError expected;
        QString event;
    };
    // A good body in a reply that was given no status: the body alone must not make it a success.
    HttpReply statusless;
    statusless.body = sessionJson("tas-2");
    // 401 and 426 have errors of their own, and the 401 drops the code the service sent; the other
    // error statuses keep status and code. Redirects are not followed: 307 with a Location comes
    // back as serverError(307). Statuses such as 101 and 999 count as server errors too. A
    // transport failure means networkUnavailable, except for a reply that is too large, which
    // counts as malformed.
    const std::vector<Case> cases {
        {"invalid grant", ScriptedHttpTransport::json(400, R"({"error":"invalid_grant"})"),
         TolvaneError::serverError(400, "invalid_grant"), "request_server_failed"},
        {"401", ScriptedHttpTransport::json(401, R"({"error":"expired"})"), TolvaneError::sessionExpired(),
         "request_auth_failed"},
        {"426 bare", ScriptedHttpTransport::reply(426), TolvaneError::clientKilled(), "client_killed"},
        {"500 not json", ScriptedHttpTransport::reply(500, "<html>"), TolvaneError::serverError(500),
         "request_server_failed"},
        {"empty code", ScriptedHttpTransport::json(502, R"({"error":""})"), TolvaneError::serverError(502, ""),
         "request_server_failed"},
        {"300", ScriptedHttpTransport::reply(300), TolvaneError::serverError(300), "request_server_failed"},
        {"307", ScriptedHttpTransport::reply(307, {}, {{"Location", "https://elsewhere.example/"}}),
         TolvaneError::serverError(307), "request_server_failed"},
        {"101", ScriptedHttpTransport::reply(101), TolvaneError::serverError(101), "request_server_failed"},
        {"999", ScriptedHttpTransport::reply(999), TolvaneError::serverError(999), "request_server_failed"},
        {"empty 200", ScriptedHttpTransport::reply(200), TolvaneError::malformedResponse("TasResponse"),
         "request_decode_failed"},
        {"misshapen 200", ScriptedHttpTransport::json(200, R"({"ok":true,"tas":5})"),
         TolvaneError::malformedResponse("TasResponse"), "request_decode_failed"},
        {"array 200", ScriptedHttpTransport::json(200, "[1]"), TolvaneError::malformedResponse("TasResponse"),
         "request_decode_failed"},
        {"ok false", ScriptedHttpTransport::json(200, R"({"ok":false,"error":"family_revoked"})"),
         TolvaneError::serverError(200, "family_revoked"), "request_server_failed"},
        {"no status", statusless, TolvaneError::malformedResponse("response"), "request_decode_failed"},
        {"dropped", TransportError::ofNetwork(2), TolvaneError::networkUnavailable(), "request_transport_failed"},
        {"too large", TransportError::ofTransport(TransportError::replyTooLarge),
         TolvaneError::malformedResponse("response"), "request_decode_failed"},
        {"timed out", TransportError::ofTransport(TransportError::timedOut), TolvaneError::networkUnavailable(),
         "request_transport_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client has a new throttle, so the failures of earlier cases do not count here.
        auto client = makeClient();
        // The log is shared by all cases; emptied here, it must hold exactly one entry afterwards.
        log.clear();
        // Requests pile up over the cases, so each counts from here. Just one more means that
        // nothing was retried and no redirect was followed.
        const qsizetype before = transport->requests().size();
        std::visit([&](const auto& answer) { transport->enqueue(answer); }, c.answer);
        EXPECT_EQ(errorOf(client->refresh("rt-1")), c.expected);
        EXPECT_EQ(transport->requests().size(), before + 1);
        ASSERT_EQ(log.size(), 1u) << events().join(",").toStdString();
        EXPECT_EQ(log[0].event, c.event);
        EXPECT_EQ(log[0].fields.value("endpoint"), "/api/app-sessions/refresh");
        if (c.expected.kind() == TolvaneError::Kind::serverError) {
            EXPECT_EQ(log[0].level, TolvaneLogLevel::error);
            EXPECT_EQ(log[0].fields.value("class"), "server");
            EXPECT_EQ(log[0].fields.value("status"), QString::number(c.expected.status()));
            // The code is logged only when it has text: "invalid_grant" gives the field, while an
            // absent code ("500 not json") and an empty one ("empty code") give none.
            EXPECT_EQ(log[0].fields.contains("code"), c.expected.code() && !c.expected.code()->isEmpty());
        }
    }
}

// Covers what each of these endpoints accepts as success, and which type name its malformed error
// carries.
TEST_F(AuthClientTest, RevokeAppDataAndAppleReplies)
{
    auto client = makeClient();
    // A revoke succeeds with an empty 204 or with a 200 that says ok true. A 200 with ok false is
    // a server error without a code.
    transport->enqueue(ScriptedHttpTransport::reply(204));
    testsupport::waitFor(client->revokeSession("tas-1"));
    transport->enqueue(ScriptedHttpTransport::json(200, R"({"ok":true})"));
    testsupport::waitFor(client->revokeSession("tas-1"));
    transport->enqueue(ScriptedHttpTransport::json(200, R"({"ok":false})"));
    EXPECT_EQ(errorOf(client->revokeSession("tas-1")), TolvaneError::serverError(200));
    transport->enqueue(ScriptedHttpTransport::json(200, "junk"));
    EXPECT_EQ(errorOf(client->revokeSession("tas-1")), TolvaneError::malformedResponse("EmptyResponse"));

    // expires_at is missing, and without it the token is not handed out.
    transport->enqueue(ScriptedHttpTransport::json(200, R"({"ok":true,"app_data_token":"tad-1"})"));
    EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::malformedResponse("AppDataTokenResponse"));

    transport->enqueue(ScriptedHttpTransport::json(
        200, R"({"ok":true,"tas":"tas-2","refresh_token":"rt-2","expires_at":"2026-01-08T00:00:00Z","is_new_user":true,"email":"a@b.c"})"));
    const auto apple = testsupport::waitFor(client->exchangeAppleAuthCode("apple-code", "apple-id-token", std::nullopt));
    EXPECT_EQ(apple.tas, "tas-2");
    EXPECT_EQ(apple.isNewUser, true);
    EXPECT_EQ(bodyOf(transport->lastRequest()).value("identity_token").toString(), "apple-id-token");
    // Writing the value out and reading it back must give an equal one, with the account id that
    // the service left out still empty.
    EXPECT_EQ(AuthClient::AppleAuthcodeResponse::fromJson(apple.toJson()), apple);
    // An optional field may be missing but not of the wrong type: the string "yes" in place of a
    // boolean spoils the whole reply.
    transport->enqueue(ScriptedHttpTransport::json(200, R"({"ok":true,"is_new_user":"yes"})"));
    EXPECT_EQ(errorOf(client->exchangeAppleAuthCode("apple-code", std::nullopt, std::nullopt)),
              TolvaneError::malformedResponse("AppleAuthcodeResponse"));
}

TEST_F(AuthClientTest, OnlySecureUrlsAreContacted)
{
    for (const char* identity : {"", "http://id.example/", "ftp://id.example/", "relative/path", "http://localhost:1/"}) {
        SCOPED_TRACE(identity);
        config.identityURL = QUrl(QString::fromLatin1(identity));
        auto client = makeClient();
        EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::malformedResponse("url"));
        EXPECT_EQ(errorOf(client->refresh("rt-1")), TolvaneError::malformedResponse("url"));
        EXPECT_EQ(errorOf(client->revokeSession("tas-1")), TolvaneError::malformedResponse("url"));
    }
    // Five URLs with three calls each make fifteen calls, and not one reached the transport or the
    // log.
    EXPECT_TRUE(transport->requests().isEmpty());
    EXPECT_TRUE(log.empty());

    config.identityURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    auto loopback = makeClient();
    transport->enqueue(ScriptedHttpTransport::reply(204));
    testsupport::waitFor(loopback->revokeSession("tas-1"));
    EXPECT_EQ(transport->lastRequest().url, QUrl("http://127.0.0.1:9/api/sessions/revoke"));
}

// Notices can come with a good reply or with a refusal, and the callback gets them either way.
// Only a min-version above the client's own 1.9.5 turns a good reply into an error.
TEST_F(AuthClientTest, DeprecationNotices)
{
    auto client = makeClient();
    const auto appData = ScriptedHttpTransport::json(200, R"({"ok":true,"app_data_token":"tad-1","expires_at":"2026-01-01T01:00:00Z"})");

    // A copy with one more header; appData itself stays unchanged for the later replies.
    auto upgrade = appData;
    upgrade.headers.append(std::pair<QByteArray, QByteArray>("Tolvane-Deprecation", "client; min-version=2.0"));
    transport->enqueue(upgrade);
    // Status and body are good, yet the caller gets no token, because 2.0 is above 1.9.5.
    EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::requiresUpgrade("2.0"));
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(log.back().event, "requires_upgrade");
    EXPECT_EQ(log.back().fields.value("status"), "200");

    for (const char* min : {"1.9.5", "1.9.5.0"}) {
        auto fine = appData;
        fine.headers.append(std::pair<QByteArray, QByteArray>("Tolvane-Deprecation", QByteArray("client; min-version=") + min));
        transport->enqueue(fine);
        EXPECT_EQ(testsupport::waitFor(client->getAppDataToken("tas-1")), "tad-1");
    }

    // Cleared, since the three replies above each carried the header and the bare 426 must add no
    // notice.
    notices.clear();
    transport->enqueue(ScriptedHttpTransport::reply(426));
    EXPECT_EQ(errorOf(client->revokeSession("tas-1")), TolvaneError::clientKilled());
    EXPECT_TRUE(notices.isEmpty());

    // One header with two notices, split at the comma. The replacement stands in the second one,
    // and the error has to find it there.
    transport->enqueue(ScriptedHttpTransport::reply(
        426, {}, {{"Tolvane-Deprecation", "endpoint; reason=old, endpoint; replacement=https://new.example/api"}}));
    EXPECT_EQ(errorOf(client->refresh("rt-1")), TolvaneError::clientKilled(QUrl("https://new.example/api")));
    EXPECT_EQ(notices.size(), 2);
    EXPECT_EQ(log.back().event, "client_killed");
}

// The client refreshes before a request when little time is left on the session. The cases put the
// limit between 47 and 49 hours, and a session that expired a day ago is refreshed as well.
TEST_F(AuthClientTest, RefreshAheadOfExpiry)
{
    struct Case {
        const char* name;
        std::optional<std::chrono::hours> expiresIn; // none: no provider
        bool withRefreshToken;
        bool refreshes;
    };
    const std::vector<Case> cases {
        {"47 h", std::chrono::hours(47), true, true},
        {"expired yesterday", std::chrono::hours(-24), true, true},
        {"49 h", std::chrono::hours(49), true, false},
        {"no refresh token", std::chrono::hours(1), false, false},
        {"no provider", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = makeClient();
        if (c.expiresIn) {
            storeSession(*c.expiresIn, c.withRefreshToken ? std::optional<QString>("rt-1") : std::nullopt);
            provideStoredSession(*client);
        }
        rotations.clear();
        const qsizetype before = transport->requests().size();
        // Replies are used in the order they were queued, so the one for the refresh comes before
        // the one for the app data.
        if (c.refreshes)
            transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")));
        transport->enqueue(ScriptedHttpTransport::json(200, R"({"ok":true,"app_data_token":"tad-1","expires_at":"2026-01-01T01:00:00Z"})"));
        testsupport::waitFor(client->getAppDataToken("tas-1"));
        EXPECT_EQ(transport->requests().size(), before + (c.refreshes ? 2 : 1));
        // After a refresh the request goes out with the new token, although the caller passed
        // tas-1.
        EXPECT_EQ(transport->lastRequest().header("Authorization"),
                  QByteArray(c.refreshes ? "Bearer tas-2" : "Bearer tas-1"));
        EXPECT_EQ(rotations.size(), c.refreshes ? 1u : 0u);
    }

    // Without a token (exchange) nothing is refreshed, and a 401 comes back as it is.
    auto client = makeClient();
    // One hour is well under the limit, so it is the exchange's lack of an access token that keeps
    // the client from refreshing.
    storeSession(std::chrono::hours(1));
    provideStoredSession(*client);
    transport->enqueue(ScriptedHttpTransport::json(401, "{}"));
    EXPECT_EQ(errorOf(client->exchange("the-code", std::nullopt, std::nullopt, std::nullopt)), TolvaneError::sessionExpired());
    EXPECT_EQ(transport->lastRequest().url.path(), "/api/app-sessions/exchange");
}

TEST_F(AuthClientTest, OneRefreshAndOneResendAfterA401)
{
    auto client = makeClient();
    // 100 hours is beyond the limit for refreshing ahead, so the refresh here comes from the 401
    // alone.
    storeSession(std::chrono::hours(100));
    provideStoredSession(*client);
    transport->enqueue(ScriptedHttpTransport::json(401, R"({"error":"invalid_token"})"));
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")));
    // The resend with tas-2 is refused as well, and the client gives up: three requests, with no
    // second refresh.
    transport->enqueue(ScriptedHttpTransport::json(401, "{}"));
    EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::sessionExpired());
    ASSERT_EQ(transport->requests().size(), 3);
    EXPECT_EQ(transport->requests()[1].url.path(), "/api/app-sessions/refresh");
    EXPECT_EQ(transport->requests()[2].header("Authorization"), QByteArray("Bearer tas-2"));
    // Both sends carry their own proof.
    EXPECT_NE(transport->requests()[0].header("DPoP"), transport->requests()[2].header("DPoP"));
    EXPECT_EQ(rotations, (std::vector<std::pair<QString, QString>> {{"rt-1", "tas-2"}}));

    // A failing refresh returns the first 401; its error does not surface.
    stored->refreshToken = QStringLiteral("rt-2");
    // rt-1 is spent by now and would be answered from the last result without a request; with rt-2
    // the refresh really goes out.
    transport->enqueue(ScriptedHttpTransport::json(401, "{}"));
    transport->enqueue(ScriptedHttpTransport::json(400, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(errorOf(client->getAppDataToken("tas-1")), TolvaneError::sessionExpired());
    // Five in all: the three above, the first 401 and the failed refresh. Nothing was resent.
    EXPECT_EQ(transport->requests().size(), 5);

    // A refresh answered 401 ends there: no second attempt.
    transport->enqueue(ScriptedHttpTransport::json(401, "{}"));
    EXPECT_EQ(errorOf(client->refresh("rt-3")), TolvaneError::sessionExpired());
    EXPECT_EQ(transport->requests().size(), 6);
}

// Thirty requests use up what the default throttle options allow while the test leaves the clock
// alone. The next one is answered on the client's side with a 429, so the transport still counts
// thirty. The number here has to follow those defaults.
TEST_F(AuthClientTest, LocalThrottleRepliesBecomeServerErrors)
{
    auto client = makeClient();
    for (int i = 0; i < 30; ++i)
        transport->enqueue(ScriptedHttpTransport::reply(204));
    for (int i = 0; i < 30; ++i)
        testsupport::waitFor(client->revokeSession("tas-1"));
    EXPECT_EQ(errorOf(client->revokeSession("tas-1")), TolvaneError::serverError(429, "client_throttled"));
    EXPECT_EQ(transport->requests().size(), 30);
}

// A cancel by the caller says nothing about the service, so it must not add to the failures the
// throttle counts.
TEST_F(AuthClientTest, CancelledRequestIsNetworkUnavailableAndNotAFailure)
{
    auto client = makeClient();
    platform::CancelToken cancel;
    transport->enqueue(ScriptedHttpTransport::reply(204), ScriptedHttpTransport::Hold::untilReleased);
    // A QCoro task runs at once up to its first wait, so the request is already under way when the
    // cancel comes.
    auto task = client->revokeSession("tas-1", cancel);
    cancel.cancel();
    EXPECT_EQ(errorOf(std::move(task)), TolvaneError::networkUnavailable());
    EXPECT_EQ(client->throttle().consecutiveFailures(), 0);
}

// The single-flight refresher, through refreshSerialized.

TEST_F(AuthClientTest, ConcurrentRefreshesShareOneRequest)
{
    auto client = makeClient();
    // Only one reply is queued, and it is held back so that the next two calls find the refresh
    // still running.
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")), ScriptedHttpTransport::Hold::untilReleased);
    auto first = client->refreshSerialized("rt-1");
    auto same = client->refreshSerialized("rt-1");
    // A different token joins as well: callers that come while a refresh runs share its result.
    // rt-2 itself is not sent, as the body check below shows, and so it is not spent.
    auto other = client->refreshSerialized("rt-2");
    transport->release();
    EXPECT_EQ(testsupport::waitFor(std::move(first)).tas, "tas-2");
    EXPECT_EQ(testsupport::waitFor(std::move(same)).tas, "tas-2");
    EXPECT_EQ(testsupport::waitFor(std::move(other)).tas, "tas-2");
    EXPECT_EQ(transport->requests().size(), 1);
    EXPECT_EQ(bodyOf(transport->lastRequest()).value("refresh_token").toString(), "rt-1");
    EXPECT_EQ(rotations, (std::vector<std::pair<QString, QString>> {{"rt-1", "tas-2"}}));

    // A spent token: the last result without a request.
    EXPECT_EQ(testsupport::waitFor(client->refreshSerialized("rt-1")).tas, "tas-2");
    EXPECT_EQ(transport->requests().size(), 1);

    // A failure is not remembered: the same token goes out again.
    transport->enqueue(ScriptedHttpTransport::json(503, "{}"));
    // rt-2 only joined before, so this call sends a request, the second in all. After the 503 the
    // refresher is idle again, and the same token makes the third.
    EXPECT_EQ(errorOf(client->refreshSerialized("rt-2")), TolvaneError::serverError(503));
    EXPECT_FALSE(client->tokenRefresher()->isRefreshing());
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-3")));
    EXPECT_EQ(testsupport::waitFor(client->refreshSerialized("rt-2")).tas, "tas-3");
    EXPECT_EQ(transport->requests().size(), 3);
}

// A caller that resumes may look at the stored session at once, so onSessionRefreshed has to have
// run by then.
TEST_F(AuthClientTest, RotationCallbackRunsBeforeAnyWaiterResumes)
{
    auto client = makeClient();
    bool rotated = false;
    // Replaces the callback set by makeClient, so rotations stays empty in this test.
    client->onSessionRefreshed = [&](const QString&, const TasResponse&) { rotated = true; };
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")), ScriptedHttpTransport::Hold::untilReleased);
    bool rotatedWhenResumed = false;
    // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
    // variable that lives until the task is done.
    auto waiter = [&]() -> QCoro::Task<void> {
        auto refreshing = client->refreshSerialized(QStringLiteral("rt-1"));
        co_await refreshing;
        rotatedWhenResumed = rotated;
    };
    // Runs up to the co_await and waits there for the held reply.
    auto running = waiter();
    transport->release();
    testsupport::waitFor(std::move(running));
    EXPECT_TRUE(rotatedWhenResumed);
}

// The reply brings a new session and an upgrade demand at once, and by then rt-1 has been used up.
// If the error kept the rotation from being reported, the app would be left with a spent token. So
// the caller gets the error while the callback still gets the session.
TEST_F(AuthClientTest, UpgradeDemandOnARotationStillSpendsTheToken)
{
    auto client = makeClient();
    auto reply = ScriptedHttpTransport::json(200, sessionJson("tas-2"));
    reply.headers.append(std::pair<QByteArray, QByteArray>("Tolvane-Deprecation", "client; min-version=3.0"));
    transport->enqueue(reply);
    EXPECT_EQ(errorOf(client->refreshSerialized("rt-1")), TolvaneError::requiresUpgrade("3.0"));
    EXPECT_EQ(rotations, (std::vector<std::pair<QString, QString>> {{"rt-1", "tas-2"}}));
    EXPECT_TRUE(client->tokenRefresher()->hasSpent("rt-1"));
}

TEST_F(AuthClientTest, ReleasedClientFailsTheRefreshAndTheRefresherGoesIdle)
{
    auto client = makeClient();
    // Kept on its own, since the refresher is still used after the client is gone.
    auto refresher = client->tokenRefresher();
    // The work runs only once the caller's coroutine reaches it: release the client first.
    auto work = [&]() -> QCoro::Task<TasResponse> {
        // work is called after client.reset(), so client is null here and weak is expired from the
        // start.
        std::weak_ptr<AuthClient> weak = client;
        auto task = refresher->refresh("rt-1", [weak]() -> QCoro::Task<TokenRefresher::Outcome> {
            if (weak.expired())
                throw TolvaneError::networkUnavailable();
            // Not reached in this test, but co_return is what makes the lambda a coroutine, so
            // that the throw above lands in its task.
            co_return TokenRefresher::Outcome {};
        });
        co_return co_await task;
    };
    client.reset();
    EXPECT_EQ(errorOf(work()), TolvaneError::networkUnavailable());
    // A failure inside the work must end the running state, or later callers would join a refresh
    // that is already over.
    EXPECT_FALSE(refresher->isRefreshing());

    // Through the client: released while its refresh waits for the service.
    auto second = makeClient();
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-3")), ScriptedHttpTransport::Hold::untilReleased);
    auto pending = second->refreshSerialized("rt-2");
    // Watches the client without holding it, to see when it is destroyed.
    std::weak_ptr<AuthClient> weakSecond = second;
    second.reset();
    transport->release();
    // The request under way holds the client until it ends, then lets it go.
    EXPECT_EQ(testsupport::waitFor(std::move(pending)).tas, "tas-3");
    EXPECT_TRUE(weakSecond.expired());
}

// The quit's door: a refresh already under way is answered, rotated and shared with the callers that join it; after
// it nothing goes out, whoever asks, and no token is spent.
TEST_F(AuthClientTest, RefusedRefreshesFailAsOfflineButOneUnderWayIsAnswered)
{
    auto client = makeClient();
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-2")), ScriptedHttpTransport::Hold::untilReleased);
    auto underWay = client->refreshSerialized("rt-1");
    // From here no new refresh starts. The call below joins the one under way, so it still gets
    // tas-2.
    client->refuseRefreshes();
    auto joining = client->refreshSerialized("rt-1");
    transport->release();
    EXPECT_EQ(testsupport::waitFor(std::move(underWay)).tas, "tas-2");
    EXPECT_EQ(testsupport::waitFor(std::move(joining)).tas, "tas-2");
    EXPECT_EQ(rotations, (std::vector<std::pair<QString, QString>> {{"rt-1", "tas-2"}}));

    EXPECT_EQ(errorOf(client->refreshSerialized("rt-next")), TolvaneError::networkUnavailable());
    EXPECT_FALSE(client->tokenRefresher()->isRefreshing());
    // The token was not sent, so it must not be marked as spent.
    EXPECT_FALSE(client->tokenRefresher()->hasSpent("rt-next"));
    // The direct refresh is refused as well, not just the serialized one.
    EXPECT_EQ(errorOf(client->refresh("rt-next")), TolvaneError::networkUnavailable());
    // A request on a session about to expire goes with the token it has instead of refreshing first.
    storeSession(std::chrono::hours(1), QStringLiteral("rt-next"));
    provideStoredSession(*client);
    // Only the app data reply is queued. With one hour left the client would otherwise refresh
    // first, as in RefreshAheadOfExpiry.
    transport->enqueue(ScriptedHttpTransport::json(200, R"({"ok":true,"app_data_token":"tad-1","expires_at":"2026-01-01T01:00:00Z"})"));
    EXPECT_EQ(testsupport::waitFor(client->getAppDataToken("tas-1")), "tad-1");
    EXPECT_EQ(transport->lastRequest().header("Authorization"), QByteArray("Bearer tas-1"));
    // The first refresh and the app data request; the refused calls added none.
    EXPECT_EQ(transport->requests().size(), 2);
    EXPECT_EQ(rotations.size(), 1u);
}

// A running refresh is shared with callers of any token, so a second account could be given the
// session of the first. resetRefresher gives the client a new refresher, while the old refresh
// runs to its end and answers its own caller.
TEST_F(AuthClientTest, ResetRefresherBetweenTwoAccounts)
{
    auto client = makeClient();
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-A")), ScriptedHttpTransport::Hold::untilReleased);
    auto accountA = client->refreshSerialized("rt-A");
    client->resetRefresher();
    transport->enqueue(ScriptedHttpTransport::json(200, sessionJson("tas-B")), ScriptedHttpTransport::Hold::untilReleased);
    auto accountB = client->refreshSerialized("rt-B");
    // Two requests waiting at once show that rt-B did not join the refresh of rt-A.
    EXPECT_EQ(transport->waitingCount(), 2);
    transport->release();
    EXPECT_EQ(testsupport::waitFor(std::move(accountA)).tas, "tas-A");
    EXPECT_EQ(testsupport::waitFor(std::move(accountB)).tas, "tas-B");
    EXPECT_EQ(transport->requests().size(), 2);
    // The new refresher knows nothing of the old account's token.
    EXPECT_FALSE(client->tokenRefresher()->hasSpent("rt-A"));
    EXPECT_TRUE(client->tokenRefresher()->hasSpent("rt-B"));
}

} // namespace
