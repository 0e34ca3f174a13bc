// Browser sign-in and Sign in with Apple over the reference service's core.
#include "ManagerFixture.h"

using namespace signintest;
using tolvane::TolvaneError;
using Hint = tolvane::BrowserSignInDriver::ProviderHint;

namespace {

class ManagerSignIn : public ManagerFixture {
protected:
    // Runs a sign-in that must fail; returns what it threw.
    std::optional<TolvaneError> failedSignIn(TolvaneAccountManager& manager)
    {
        // Only TolvaneError is turned into a value; an exception of another type escapes and fails
        // the test. A sign-in that unexpectedly succeeds gives nullopt, so callers check
        // has_value() before they read the error.
        try {
            signInThrough(manager);
        } catch (const TolvaneError& error) {
            return error;
        }
        return std::nullopt;
    }
};

// A request without a DPoP header gives an empty string, not an error, so callers must rule out
// emptiness before they draw conclusions from the claims.
QString proofOf(const platform::HttpRequest& request)
{
    return QString::fromLatin1(request.header("DPoP").value_or(QByteArray()));
}

// Reads the payload, the middle of the three dot-separated parts of a JWT, without checking the
// signature. value(1) yields an empty string when there is no second part, so malformed input ends
// as an empty object instead of an out-of-range access.
QJsonObject claimsOf(const QString& proof)
{
    const QStringList parts = proof.split(QLatin1Char('.'));
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts.value(1).toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

} // namespace

TEST_F(ManagerSignIn, TheBrowserSignInExchangesTheCodeAndStoresTheSession)
{
    auto manager = makeManager();
    const auto account = testsupport::waitFor(manager->signIn(nullptr, Hint::google));

    EXPECT_EQ(browser->systemBrowserCalls, 1); // the configured scheme never uses the window flow
    EXPECT_EQ(browser->windowCalls, 0);
    EXPECT_EQ(browser->lastHint, Hint::google);
    // A fatal check, because the next two lines index the vector. Exactly two entries also means
    // that nothing is announced between signingIn and signedIn.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], State::signingIn(true));
    EXPECT_EQ(states[1], State::signedIn(account));
    EXPECT_EQ(account.tolvaneAccountId.raw, core->accountId());
    EXPECT_EQ(account.emailPrimary, core->accountEmail());
    EXPECT_FALSE(account.providers.has_value());

    const auto stored = storage->session();
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->tas.startsWith(QStringLiteral("tas_")));
    EXPECT_TRUE(stored->refreshToken.value_or(QString()).startsWith(QStringLiteral("tar_")));
    EXPECT_EQ(stored->account, account);
    EXPECT_EQ(stored->appSlug, QStringLiteral("vostrand"));
    // The exact match holds only while the fixture's clock stands still between the exchange and
    // this line.
    EXPECT_EQ(stored->issuedAt, clock.now());
    EXPECT_GT(stored->expiresAt, clock.now());

    // This request is what obtains the token, so it has none to send yet and must go out without
    // an Authorization header.
    const auto exchanges = requestsTo(QStringLiteral("/api/app-sessions/exchange"));
    ASSERT_EQ(exchanges.size(), 1);
    EXPECT_FALSE(exchanges[0].header("Authorization").has_value());
    // A proof binds the new session to the device key; without a token it carries no "ath".
    const QString proof = proofOf(exchanges[0]);
    // Has to come before the "ath" check: an empty proof decodes to an empty object, which
    // contains no claims, and the next expectation would then pass without proving anything.
    ASSERT_FALSE(proof.isEmpty());
    EXPECT_FALSE(claimsOf(proof).contains(QStringLiteral("ath")));
    EXPECT_EQ(manager->dpopThumbprint().has_value(), true);
}

TEST_F(ManagerSignIn, ExchangeBodyKeys)
{
    // One combination of optional inputs. The verifier travels in the browser's result, while the
    // two install ids come from the configuration and from the signIn() argument. The last field
    // is the install id expected in the body; nullopt skips that comparison.
    struct Row {
        const char* name;
        std::optional<QString> verifier;
        std::optional<QString> configInstallID;
        std::optional<QString> argumentInstallID;
        QStringList keys;
        std::optional<QString> installID;
    };
    // These four keys are expected in every row; the optional ones are appended to them row by
    // row.
    const QStringList base {"app_slug", "code", "redirect_uri", "client_version"};
    const QList<Row> rows {
        {"nothing optional", std::nullopt, std::nullopt, std::nullopt, base, std::nullopt},
        {"verifier", QString::fromLatin1(kVerifier), std::nullopt, std::nullopt, base + QStringList {"code_verifier"},
         std::nullopt},
        {"configuration's install id", std::nullopt, QStringLiteral("dev_config"), std::nullopt,
         base + QStringList {"install_id"}, QStringLiteral("dev_config")},
        {"argument wins", std::nullopt, QStringLiteral("dev_config"), QStringLiteral("dev_argument"),
         base + QStringList {"install_id"}, QStringLiteral("dev_argument")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new transport for each row, so that the expected count of one exchange refers to this
        // row's sign-in alone.
        serviceTransport = std::make_shared<testsupport::ReferenceServiceTransport>(*core);
        transport->inner = serviceTransport;
        // The verifier is copied into the lambda because the browser holds on to it after this
        // iteration. approvedCode() runs when the browser is asked, not when the row is set up.
        browser->authorizeWith = [this, verifier = row.verifier](std::optional<Hint>) {
            return tolvane::OAuthAuthorizationResult {QString::fromLatin1(approvedCode()), verifier, std::nullopt};
        };
        auto value = config();
        value.installID = row.configInstallID;
        auto deps = dependencies();
        // The source answers with an empty string, which is still a present value. With neither a
        // configured nor a passed id, the body therefore carries an empty install_id, and that key
        // is taken out below before the key lists are compared.
        deps.installIDSource = [](const QString&) { return QString(); };
        if (!row.configInstallID)
            value.installID = std::nullopt;
        TolvaneAccountManager manager(value, deps);
        try {
            testsupport::waitFor(manager.signIn(nullptr, std::nullopt, row.argumentInstallID));
        } catch (const TolvaneError&) {
            // Without a verifier the service refuses the code; the body is what this row checks.
        }
        const auto exchanges = requestsTo(QStringLiteral("/api/app-sessions/exchange"));
        ASSERT_EQ(exchanges.size(), 1);
        QJsonObject body = bodyOf(exchanges[0]);
        if (!row.configInstallID && !row.argumentInstallID) {
            // An empty install id from the source is present: drop it from the comparison only when it is empty.
            EXPECT_EQ(body.value(QStringLiteral("install_id")).toString(), QString());
            body.remove(QStringLiteral("install_id"));
        }
        QStringList keys = body.keys();
        QStringList expected = row.keys;
        // Sorting both sides makes this a comparison of key sets. The verifier row, for example,
        // compares app_slug, client_version, code, code_verifier and redirect_uri, and an
        // unexpected extra key fails it just as a missing one does.
        keys.sort();
        expected.sort();
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(body.value(QStringLiteral("app_slug")).toString(), QStringLiteral("vostrand"));
        EXPECT_EQ(body.value(QStringLiteral("redirect_uri")).toString(), QStringLiteral("vostrand://auth/callback"));
        EXPECT_EQ(body.value(QStringLiteral("client_version")).toString(), QStringLiteral("2.1.6"));
        // Checks which source won, which the key list can't show: the "argument wins" row
        // configures dev_config, passes dev_argument and must find dev_argument in the body.
        if (row.installID) {
            EXPECT_EQ(body.value(QStringLiteral("install_id")).toString(), *row.installID);
        }
    }
}

TEST_F(ManagerSignIn, FailuresEndInFailedBeforeTheErrorAndStoreNothing)
{
    // The expected error is compared three times: as the thrown exception, as the second observed
    // state and as the manager's current state. The logged event need only occur somewhere in the
    // log, so other entries may surround it.
    struct Row {
        const char* name;
        identity::ResponseOverride reply;
        TolvaneError expected;
        const char* loggedEvent;
    };
    auto status = [](int code, QByteArray body = {}) {
        identity::ResponseOverride value;
        value.status = code;
        value.body = std::move(body);
        return value;
    };
    identity::ResponseOverride dropped;
    dropped.drop = true;
    // The row using this expects serverError(307): the redirect reply itself is the outcome, and
    // not whatever its target would have answered.
    identity::ResponseOverride redirected;
    redirected.redirectTo = "http://127.0.0.1:9/elsewhere";
    // Well-formed JSON with ok set to true but no tas field. It must fail as a malformed reply,
    // unlike the "ok false" row, which has the same status 200 but ends as a server error carrying
    // its code.
    const QByteArray noTas = R"({"ok":true,"expires_at":"2026-02-01T00:00:00Z","tolvane_account_id":"ta_x",)"
                             R"("email":"x@example.org","app_slug":"vostrand"})";
    // 401 and 426 map to errors of their own, whatever the body says. Other refusals become
    // serverError with the body's "error" value when there is one, so 500 with "boom" keeps the
    // code and 400 with "nope" has none. The huge row sends 2 * 1024 * 1024 = 2097152 bytes and
    // expects the label "response" instead of "TasResponse", which tells an oversized reply from
    // one that doesn't decode.
    const QList<Row> rows {
        {"401", status(401, R"({"error":"unauthorized"})"), TolvaneError::sessionExpired(), "request_auth_failed"},
        {"426", status(426), TolvaneError::clientKilled(), "client_killed"},
        {"500 with a code", status(500, R"({"error":"boom"})"), TolvaneError::serverError(500, QStringLiteral("boom")),
         "request_server_failed"},
        {"400 without a code", status(400, "nope"), TolvaneError::serverError(400), "request_server_failed"},
        {"ok false in a 2xx", status(200, R"({"ok":false,"error":"account_locked"})"),
         TolvaneError::serverError(200, QStringLiteral("account_locked")), "request_server_failed"},
        {"not JSON", status(200, "<html>"), TolvaneError::malformedResponse(QStringLiteral("TasResponse")),
         "request_decode_failed"},
        {"missing tas", status(200, noTas), TolvaneError::malformedResponse(QStringLiteral("TasResponse")),
         "request_decode_failed"},
        {"huge", status(200, QByteArray(2 * 1024 * 1024, 'x')), TolvaneError::malformedResponse(QStringLiteral("response")),
         "request_decode_failed"},
        {"redirect", redirected, TolvaneError::serverError(307), "request_server_failed"},
        {"dropped connection", dropped, TolvaneError::networkUnavailable(), "request_transport_failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto manager = makeManager();
        // The log is shared by all rows. Several rows expect request_server_failed, so an entry
        // left from an earlier row could satisfy a later one. Clearing after makeManager() also
        // drops anything logged during construction.
        logged->clear();
        core->addOverride("POST", "/api/app-sessions/exchange", row.reply);
        const auto error = failedSignIn(*manager);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, row.expected) << error->what();
        ASSERT_EQ(states.size(), 2u);
        EXPECT_EQ(states[1], State::failed(row.expected));
        EXPECT_EQ(manager->state(), State::failed(row.expected));
        EXPECT_FALSE(storage->sessionBytes().has_value());
        bool seen = false;
        for (const auto& entry : *logged)
            seen = seen || entry.event == QLatin1String(row.loggedEvent);
        EXPECT_TRUE(seen) << row.loggedEvent;
        // Leaves nothing of this row's reply behind, since the next row registers its own for the
        // same method and path.
        core->clearOverrides();
    }
}

TEST_F(ManagerSignIn, DriverOutcomesAndAFailingStoreEndInFailed)
{
    // The preparation is a function so that it runs inside the loop, after the defaults are
    // restored; applied while the table is built, it would be overwritten.
    struct Row {
        const char* name;
        std::function<void()> prepare;
        TolvaneError expected;
    };
    // The first three rows fail in the browser step, before there is a code to exchange. The last
    // one gets through the browser and fails when the session is written, and must still end in
    // failed, not signedIn.
    const QList<Row> rows {
        {"cancelled in the browser",
         [this] { browser->authorizeWith = [](auto) -> tolvane::OAuthAuthorizationResult {
                      throw TolvaneError::authorizationCancelled();
                  }; },
         TolvaneError::authorizationCancelled()},
        {"denied",
         [this] { browser->authorizeWith = [](auto) -> tolvane::OAuthAuthorizationResult {
                      throw TolvaneError::authorizationFailed(QStringLiteral("access_denied"));
                  }; },
         TolvaneError::authorizationFailed(QStringLiteral("access_denied"))},
        {"a foreign exception",
         [this] { browser->authorizeWith = [](auto) -> tolvane::OAuthAuthorizationResult {
                      // The message contains token-like text on purpose. The expected error
                      // carries only the fixed code unexpected_error, so text from a foreign
                      // exception must not reach the thrown error or the state.
                      throw std::runtime_error("tas_secret in a message");
                  }; },
         TolvaneError::authorizationFailed(QStringLiteral("unexpected_error"))},
        {"no Secret Service", [this] { storage->failWrites = true; },
         TolvaneError::keychainFailure(tolvane::KeychainStorage::statusNoSecretService)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Order matters here: defaults first, then the row's change, then the manager. The
        // preparations capture this and not the storage object, so failWrites is set on the store
        // created for this row.
        useApprovingBrowser();
        storage = std::make_shared<ProgrammableStorage>();
        row.prepare();
        auto manager = makeManager();
        const auto error = failedSignIn(*manager);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, row.expected);
        EXPECT_EQ(manager->state(), State::failed(row.expected));
        EXPECT_FALSE(storage->sessionBytes().has_value());
    }
}

TEST_F(ManagerSignIn, AFailedSignInLeavesAnEarlierSessionAsItWas)
{
    auto manager = makeManager();
    signInThrough(*manager);
    // The raw bytes are kept, so the comparison after the failed attempt catches a rewritten
    // session as well as a removed one.
    const auto before = storage->sessionBytes();
    core->addOverride("POST", "/api/app-sessions/exchange", answerWith(500));
    EXPECT_TRUE(failedSignIn(*manager).has_value());
    EXPECT_EQ(storage->sessionBytes(), before);
}

TEST_F(ManagerSignIn, ResumeAndCancelAskTheDriver)
{
    auto manager = makeManager();
    const QUrl callback(QStringLiteral("vostrand://auth/callback?code=c&state=s"));
    // The return value is the driver's own answer, false at first and true once resumeAnswer is
    // set. Both calls reach the driver, which is why two URLs are recorded although the first was
    // declined.
    EXPECT_FALSE(manager->resume(callback));
    browser->resumeAnswer = true;
    EXPECT_TRUE(manager->resume(callback));
    EXPECT_EQ(browser->resumed.size(), 2);
    // False is the driver's answer, not a sign that it was skipped; the next line confirms that it
    // was asked once.
    EXPECT_FALSE(manager->cancelSignIn());
    EXPECT_EQ(browser->cancels, 1);
    EXPECT_TRUE(states.empty()); // neither changes the state
}

TEST_F(ManagerSignIn, SignInWithAppleStoresTheConfigurationsSlugAndTheNewUserFlag)
{
    auto manager = makeManager();
    // Runs once per sign-in, so the second sign-in below registers a code of its own instead of
    // presenting the first one again.
    appleOutcome = [this] {
        return tolvane::AppleSignInDriver::AppleAuthorization {QString::fromLatin1(core->registerAppleCode()), QStringLiteral("id-token"),
                                            QStringLiteral("user.1"), std::nullopt, std::nullopt, std::nullopt};
    };
    // The outer optional tells whether the handler saw signedIn at all, the inner one what the
    // flag held at that moment. Expecting true inside both requires the flag to be set before the
    // state is announced; set afterwards, observers would read an empty or outdated value.
    std::optional<std::optional<bool>> flagAtSignedIn;
    // The subscription has to stay in a variable, because dropping it ends the calls.
    auto watch = manager->onStateChange([&](const State& state) {
        if (state.kind() == State::Kind::signedIn)
            flagAtSignedIn = manager->lastAppleSignInIsNewUser();
    });
    const auto account = testsupport::waitFor(manager->signInWithApple(nullptr));
    EXPECT_EQ(flagAtSignedIn, std::optional<std::optional<bool>>(true));
    EXPECT_EQ(manager->lastAppleSignInIsNewUser(), true);
    EXPECT_EQ(account.tolvaneAccountId.raw, core->accountId());
    const auto stored = storage->session();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->appSlug, QStringLiteral("vostrand"));
    EXPECT_FALSE(stored->account.providers.has_value());

    testsupport::waitFor(manager->signInWithApple(nullptr));
    EXPECT_EQ(manager->lastAppleSignInIsNewUser(), false); // the account is linked now
    EXPECT_EQ(appleDriversMade, 2);                          // one driver per call

    // The flag holds false from the previous sign-in. A failed attempt must clear it to nullopt,
    // so that it doesn't describe a sign-in that never completed.
    appleOutcome = []() -> tolvane::AppleSignInDriver::AppleAuthorization { throw TolvaneError::authorizationCancelled(); };
    EXPECT_THROW(testsupport::waitFor(manager->signInWithApple(nullptr)), TolvaneError);
    EXPECT_FALSE(manager->lastAppleSignInIsNewUser().has_value());
    EXPECT_EQ(manager->state(), State::failed(TolvaneError::authorizationCancelled()));
}

TEST_F(ManagerSignIn, AnAppleReplyWithoutExpiryIsRefusedAndOneWithoutRefreshTokenKept)
{
    auto manager = makeManager();
    // The code can be arbitrary, as both replies in this test are overridden.
    appleOutcome = [] {
        return tolvane::AppleSignInDriver::AppleAuthorization {QStringLiteral("apl_x"), std::nullopt, QStringLiteral("u"), {}, {}, {}};
    };
    identity::ResponseOverride noExpiry;
    noExpiry.status = 200;
    // Lacks both expires_at and a refresh token. The second reply adds only the expiry and is
    // accepted, which shows that the missing expiry alone causes the refusal.
    noExpiry.body = R"({"ok":true,"tas":"tas_a","tolvane_account_id":"ta_a","email":"a@example.org"})";
    core->addOverride("POST", "/api/integrations/apple/authcode", noExpiry);
    try {
        testsupport::waitFor(manager->signInWithApple(nullptr));
        // Reached only when nothing was thrown. ADD_FAILURE records the failure and lets the test
        // continue with the storage check.
        ADD_FAILURE() << "accepted a reply without expiry";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error, TolvaneError::authorizationFailed(QStringLiteral("apple_authcode_unavailable")));
    }
    EXPECT_FALSE(storage->sessionBytes().has_value());

    identity::ResponseOverride noRefresh;
    noRefresh.status = 200;
    noRefresh.body = R"({"ok":true,"tas":"tas_a","tolvane_account_id":"ta_a","email":"a@example.org",)"
                     R"("expires_at":"2026-03-01T00:00:00Z"})";
    core->addOverride("POST", "/api/integrations/apple/authcode", noRefresh);
    testsupport::waitFor(manager->signInWithApple(nullptr));
    ASSERT_TRUE(storage->session().has_value());
    EXPECT_FALSE(storage->session()->refreshToken.has_value());
    // The reply doesn't say whether the user is new, so the flag stays empty; false would claim an
    // existing user.
    EXPECT_FALSE(manager->lastAppleSignInIsNewUser().has_value());
}

TEST_F(ManagerSignIn, NoTokenCodeOrVerifierReachesTheLogger)
{
    auto manager = makeManager();
    signInThrough(*manager);
    // A refused exchange follows the successful one, so that the log covers the error path too.
    core->addOverride("POST", "/api/app-sessions/exchange", answerWith(401));
    EXPECT_TRUE(failedSignIn(*manager).has_value());
    // With an empty log the loops below would check nothing and pass.
    ASSERT_FALSE(logged->empty());
    for (const auto& entry : *logged) {
        for (const QString& value : entry.fields) {
            EXPECT_FALSE(value.contains(QStringLiteral("tas_"))) << qPrintable(value);
            EXPECT_FALSE(value.contains(QStringLiteral("tar_"))) << qPrintable(value);
            EXPECT_FALSE(value.contains(QLatin1String(kVerifier))) << qPrintable(value);
            // JSON text starting with {" begins with eyJ in base64, so this catches a JWT header
            // or payload, such as that of a DPoP proof.
            EXPECT_FALSE(value.contains(QStringLiteral("eyJ"))) << qPrintable(value);
        }
    }
}
