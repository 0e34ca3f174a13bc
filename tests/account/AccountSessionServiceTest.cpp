// The session service's mirror of the manager, its browser and native Apple sign-in outcomes with their events and
// log lines, sign-out, and the service alone.
#include "AccountFixture.h"

#include "Vostrand/settings/SettingsKeys.h"

#include <QSignalSpy>

using namespace accounttest;
using tolvane::TolvaneError;
using vostrand::LogLevel;
using Hint = vostrand::AccountProvider;
using namespace std::chrono_literals;

namespace {

// Adds sign-in helpers and expected property maps to the account fixture. The tests wait for a
// task to finish and then read two recordings: calls, which holds analytics and configure calls in
// the order they were made, and lines, which holds the log lines. Both keep growing while a test
// runs, so a test that measures one step clears them just before it.
class SessionService : public AccountFixture {
protected:
    // Blocks until the browser sign-in has ended and returns its result. A null provider means no
    // hint: the log line then says "picker" and the event says "none".
    SignInResult signIn(std::optional<Hint> provider)
    {
        return testsupport::waitFor(service->beginSignIn(provider));
    }
    // Runs the native flow with whatever appleOutcome does at that moment, so a test sets the
    // outcome before calling this.
    SignInResult signInWithApple() { return testsupport::waitFor(service->signInWithApple(&window)); }
    // The sheet answers with a code the service knows.
    void useApprovingAppleSheet()
    {
        // The code is registered when the sheet is asked, not when the helper is called, so two
        // sign-ins in a row each register their own.
        appleOutcome = [this] {
            return tolvane::AppleSignInDriver::AppleAuthorization {QString::fromLatin1(core->registerAppleCode()),
                                                                   QStringLiteral("id-token"), QStringLiteral("user.1"),
                                                                   std::nullopt, std::nullopt, std::nullopt};
        };
    }
    // Properties of the native flow's start. The transport is under "transport" here but under
    // "auth_transport" in the browser flow. Tests compare whole maps, so an extra key fails them
    // just as a missing one does.
    static QVariantMap nativeProperties()
    {
        return {{QStringLiteral("source"), QStringLiteral("login_first_flow")},
                {QStringLiteral("transport"), QStringLiteral("siwa_native")},
                {QStringLiteral("provider_hint"), QStringLiteral("apple")}};
    }
    // Despite the name, a completed browser sign-in carries the same three properties, so this
    // serves for both events.
    static QVariantMap startedProperties(const QString& hint)
    {
        return {{QStringLiteral("source"), QStringLiteral("tolvane_account")},
                {QStringLiteral("auth_transport"), QStringLiteral("aswas")},
                {QStringLiteral("provider_hint"), hint}};
    }
};

} // namespace

TEST_F(SessionService, AttachingWithNothingStoredLeavesEverythingEmpty)
{
    start();
    EXPECT_EQ(service->tolvaneAccountID(), QString());
    EXPECT_EQ(service->accountEmail(), QString());
    EXPECT_FALSE(service->isAuthenticating());
    EXPECT_EQ(service->accountDisplay(), QString());
    EXPECT_EQ(count(QStringLiteral("reset")), 0); // no identifier was ever set
    EXPECT_EQ(count(QStringLiteral("configure"), QStringLiteral("<none>")), 1);
    // Being enabled doesn't depend on a session: with service URLs set, the account counts as
    // enabled even though nobody is signed in.
    EXPECT_TRUE(service->isAccountEnabled());
}

TEST_F(SessionService, TheLaunchRestoreMirrorsTheStoredAccountOnce)
{
    // The expiry is an hour ahead of the fixture's clock, so the restore can use the stored
    // session as it is. That is why the test can demand below that no request was sent.
    storage->putSession(storedSession(QStringLiteral("tas_stored"), QStringLiteral("tar_x"), clock.now() + 1h));
    start();
    EXPECT_EQ(service->tolvaneAccountID(), QStringLiteral("ta_stored"));
    EXPECT_EQ(service->accountEmail(), QStringLiteral("stored@example.org"));
    EXPECT_EQ(count(QStringLiteral("identify"), QStringLiteral("ta_stored")), 1);
    ASSERT_EQ(count(QStringLiteral("configure"), QStringLiteral("ta_stored")), 1);
    // The count asserted just above makes sure this loop finds its call; without it, a missing
    // configure call would skip the token check unnoticed.
    for (const auto& call : calls) {
        if (call.what == QLatin1String("configure") && call.name == QLatin1String("ta_stored")) {
            EXPECT_EQ(call.properties.value(QStringLiteral("token")).toString(), QStringLiteral("tas_stored"));
        }
    }
    EXPECT_TRUE(serviceTransport->requests().isEmpty());

    // The same account again (a sign-in): configured again, not identified again, no id notification.
    QSignalSpy idChanged(service.get(), &AccountSessionService::tolvaneAccountIDChanged);
    // Tokens differ but the account identifier stays ta_stored. The count of configure calls
    // therefore goes from 1 to 2, passing on the new token, while identify stays at 1.
    storage->putSession(storedSession(QStringLiteral("tas_again"), QStringLiteral("tar_y"), clock.now() + 1h));
    // The restore goes straight to the manager, not through the service, so the second configure
    // call shows that the service follows the manager's state by itself.
    testsupport::waitFor(service->manager().restore());
    EXPECT_EQ(idChanged.count(), 0);
    EXPECT_EQ(count(QStringLiteral("identify")), 1);
    EXPECT_EQ(count(QStringLiteral("configure"), QStringLiteral("ta_stored")), 2);
}

TEST_F(SessionService, SigningOutClearsTheMirrorAndResetsAnalyticsOnce)
{
    storage->putSession(storedSession(QStringLiteral("tas_stored"), QStringLiteral("tar_x"), clock.now() + 1h));
    start();
    testsupport::waitFor(service->signOut());
    EXPECT_EQ(service->tolvaneAccountID(), QString());
    EXPECT_EQ(service->accountEmail(), QString());
    EXPECT_EQ(count(QStringLiteral("reset")), 1);
    EXPECT_EQ(calls.back().what, QStringLiteral("reset"));
    EXPECT_EQ(calls[calls.size() - 2].what, QStringLiteral("configure"));
    EXPECT_EQ(calls[calls.size() - 2].name, QStringLiteral("<none>"));
    testsupport::waitFor(service->signOut()); // signed out again: no second reset
    EXPECT_EQ(count(QStringLiteral("reset")), 1);
}

TEST_F(SessionService, ABrowserSignInRecordsItsEventsAndLinesWithTheNewIdentifier)
{
    start();
    // Drops what attaching recorded, so the counts below belong to the sign-in alone.
    calls.clear();
    std::vector<bool> authenticating;
    // Reads the flag inside the notification. The list {true, false} thus proves two things: the
    // flag has its new value before the signal goes out, and there is exactly one signal for each
    // change.
    QObject::connect(service.get(), &AccountSessionService::isAuthenticatingChanged, service.get(),
                     [&] { authenticating.push_back(service->isAuthenticating()); });
    EXPECT_EQ(signIn(Hint::google), SignInResult::success());
    EXPECT_EQ(authenticating, (std::vector<bool> {true, false}));
    EXPECT_EQ(service->tolvaneAccountID(), core->accountId());

    // Gives the tracked events without the identify and configure calls that fall between them,
    // which is why two entries are expected although more calls were made.
    const auto events = tracked();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, QStringLiteral("auth_started"));
    EXPECT_EQ(events[0].properties, startedProperties(QStringLiteral("google")));
    EXPECT_EQ(events[1].name, QStringLiteral("auth_completed"));
    EXPECT_EQ(events[1].properties, startedProperties(QStringLiteral("google")));
    // The state was applied inside the transition, so the completion already sees the account.
    EXPECT_EQ(lines, (std::vector<LogLine> {
                         {LogLevel::info, QStringLiteral("auth"), QStringLiteral("sign-in started (provider=google, transport=aswas)")},
                         {LogLevel::info, QStringLiteral("auth"), QStringLiteral("sign-in completed (ta_id present=true)")},
                     }));
    EXPECT_EQ(count(QStringLiteral("identify"), core->accountId()), 2); // on the state, then on completion
}

// Runs one browser sign-in per row, each failing at a different place: in the browser, at the
// token exchange, or when the session is written to storage. Each row fixes the returned result,
// the full list of log lines and the properties of the closing event.
TEST_F(SessionService, SignInOutcomes)
{
    // One failing sign-in. The prepare step runs after the service has started, and lines must
    // list the whole log of the attempt in order, not just the failure.
    struct Row {
        const char* name;
        std::optional<Hint> provider;
        std::function<void()> prepare;
        SignInResult result;
        std::vector<LogLine> lines;
        QVariantMap failedEvent; // empty: none
    };
    auto info = [](const char* text) { return LogLine {LogLevel::info, QStringLiteral("auth"), QString::fromUtf8(text)}; };
    auto warn = [](const char* text) { return LogLine {LogLevel::warn, QStringLiteral("auth"), QString::fromUtf8(text)}; };
    // The failure event carries the error and the transport but neither the source nor the
    // provider hint, unlike the start event.
    auto failedWith = [](const char* error) {
        return QVariantMap {{QStringLiteral("error"), QString::fromUtf8(error)},
                            {QStringLiteral("auth_transport"), QStringLiteral("aswas")}};
    };
    // Returns a closure instead of adding the override at once. All rows are built before the
    // first one runs, so adding it here would put the 401 and the 503 in place together and ahead
    // of their rows.
    auto exchangeAnswers = [this](int status, QByteArray body) {
        return [this, status, body] {
            identity::ResponseOverride value;
            value.status = status;
            value.body = body;
            core->addOverride("POST", "/api/app-sessions/exchange", value);
        };
    };
    // The same error takes three forms. A 401 is logged as "TolvaneError.sessionExpired", sent in
    // the event as "sessionExpired" without the type, and shown to the user as a general sentence.
    // A cancellation is logged at info level, not as a warning, yet still ends in an auth_failed
    // event.
    const QList<Row> rows {
        {"cancelled in the browser", Hint::email,
         [this] {
             browser->authorizeWith = [](auto) -> tolvane::OAuthAuthorizationResult {
                 throw TolvaneError::authorizationCancelled();
             };
         },
         SignInResult::cancelled(),
         {info("sign-in started (provider=email, transport=aswas)"), info("sign-in cancelled by user")},
         failedWith("cancelled")},
        {"401 at the exchange", std::nullopt, exchangeAnswers(401, R"({"error":"invalid_token"})"),
         SignInResult::failed(QStringLiteral("Sign-in didn't complete. Please try again.")),
         {info("sign-in started (provider=picker, transport=aswas)"), warn("sign-in failed: TolvaneError.sessionExpired")},
         failedWith("sessionExpired")},
        {"server error", Hint::apple, exchangeAnswers(503, R"({"error":"maintenance"})"),
         SignInResult::failed(TolvaneError::serverError(503, QStringLiteral("maintenance")).errorDescription()),
         {info("sign-in started (provider=apple, transport=aswas)"),
          warn("sign-in failed: TolvaneError.serverError(status: 503, code: \"maintenance\")")},
         failedWith("serverError(status: 503, code: \"maintenance\")")},
        {"no Secret Service", Hint::google, [this] { storage->failWrites = true; },
         SignInResult::failed(TolvaneError::keychainFailure(-25291).errorDescription()),
         {info("sign-in started (provider=google, transport=aswas)"),
          warn("sign-in failed: TolvaneError.keychainFailure(status: -25291)")},
         failedWith("keychainFailure(status: -25291)")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh storage and an approving browser undo what an earlier row changed; otherwise the
        // first row's cancelling browser would also end the sign-ins after it.
        storage = std::make_shared<ProgrammableStorage>();
        useApprovingBrowser();
        start();
        // The failure is set up after the launch, so it strikes the sign-in and not the restore.
        // The closures reach storage and browser through the fixture, so they act on the objects
        // this row uses.
        row.prepare();
        calls.clear();
        lines.clear();
        EXPECT_EQ(signIn(row.provider), row.result);
        EXPECT_FALSE(service->isAuthenticating());
        EXPECT_EQ(lines, row.lines);
        const auto events = tracked();
        ASSERT_EQ(events.size(), 2u);
        // The expected hint is cut from the row's first log line. For "sign-in started
        // (provider=email, transport=aswas)", the part between the first and second "=" is "email,
        // transport", and the part before the comma is "email".
        EXPECT_EQ(events[0].properties.value(QStringLiteral("provider_hint")),
                  row.provider ? row.lines.front().message.section(u'=', 1, 1).section(u',', 0, 0)
                               : QStringLiteral("none"));
        EXPECT_EQ(events[1].name, QStringLiteral("auth_failed"));
        EXPECT_EQ(events[1].properties, row.failedEvent);
        // A failed sign-in must leave no session behind, or the next launch could restore an
        // account the user was told they hadn't signed in to.
        EXPECT_FALSE(storage->sessionBytes().has_value());
        service.reset();
        // Overrides live in the shared core, not in the service, so they have to be cleared before
        // the next row makes its own exchange.
        core->clearOverrides();
    }
}

TEST_F(SessionService, WithoutAWindowOrWithTheAccountOffNothingIsSentOrRecorded)
{
    windowAvailable = false;
    start();
    calls.clear();
    lines.clear();
    // The missing window is noticed before the attempt counts as started, hence no event, no log
    // line and no browser call.
    EXPECT_EQ(signIn(Hint::google), SignInResult::failed(AccountSessionService::unavailableText));
    EXPECT_FALSE(service->isAuthenticating());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(browser->systemBrowserCalls, 0);

    service.reset();
    windowAvailable = true;
    // The session expired an hour ago, so an enabled account would have a reason to refresh it at
    // launch. This gives the check for no requests its meaning.
    storage->putSession(storedSession(QStringLiteral("tas_stored"), QStringLiteral("tar_x"), clock.now() - 1h));
    auto off = accountDependencies();
    // An empty identity URL is enough to turn the account off.
    off.identityURL = QUrl();
    start(off);
    EXPECT_FALSE(service->isAccountEnabled());
    EXPECT_EQ(signIn(std::nullopt), SignInResult::failed(AccountSessionService::unavailableText));
    EXPECT_EQ(browser->systemBrowserCalls, 0);
    EXPECT_TRUE(serviceTransport->requests().isEmpty()); // not even the launch refresh
    EXPECT_EQ(service->tolvaneAccountID(), QString());
}

// The email is preferred to the identifier. A relay address is recognised by its domain, in any
// letter case, but only at the end of the address, so a longer domain that merely contains it is
// shown unchanged.
TEST_F(SessionService, AccountDisplay)
{
    struct Row {
        const char* email;
        const char* id;
        const char* shown;
    };
    // Identifiers of up to 12 characters are shown whole. Longer ones keep the first eight and the
    // last four: the 13 characters 1234567890123 become 12345678...0123.
    const Row rows[] {
        {"Jane.Doe@Example.org", "ta_x", "Jane.Doe@Example.org"},
        {"abc@privaterelay.appleid.com", "ta_x", "Signed in with Apple"},
        {"ABC@PrivateRelay.AppleID.com", "", "Signed in with Apple"},
        {"abc@privaterelay.appleid.com.example", "", "abc@privaterelay.appleid.com.example"},
        {"", "123456789012", "123456789012"},
        {"", "1234567890123", "12345678...0123"},
        {"", "", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AccountSessionService::accountDisplay(QString::fromUtf8(row.email), QString::fromUtf8(row.id)),
                  QString::fromUtf8(row.shown))
            << row.email << " " << row.id;
    }
}

TEST_F(SessionService, ConstructionRemovesTheLegacyKeysOnly)
{
    for (const QLatin1String key : AccountSessionService::legacyKeys())
        settings->setValue(key, QStringLiteral("old"));
    // A current key serves as the control: it must survive while the old ones go.
    settings->setValue(vostrand::SettingsKeys::viewMode, QStringLiteral("list"));
    // The service is built but not started, so the clean-up has to happen in the constructor.
    auto made = std::make_unique<AccountSessionService>(accountDependencies());
    for (const QLatin1String key : AccountSessionService::legacyKeys())
        EXPECT_FALSE(settings->contains(key)) << key.data();
    EXPECT_TRUE(settings->contains(vostrand::SettingsKeys::viewMode));
    // Pins the size of the list, which also keeps the two loops above from passing on an empty
    // one.
    EXPECT_EQ(AccountSessionService::legacyKeys().size(), 9);
}

TEST_F(SessionService, ASignOutThatCannotDeleteIsLoggedAndFinishedAtTheNextLaunch)
{
    start();
    ASSERT_EQ(signIn(Hint::google), SignInResult::success());
    // The failing deletes keep the session in storage throughout this sign-out, while the delete
    // at the next launch succeeds.
    storage->failingDeletes = 2;
    // Removes the sign-in's own lines, so the warning about the delete has to be the only one
    // left.
    lines.clear();
    testsupport::waitFor(service->signOut());
    EXPECT_EQ(service->tolvaneAccountID(), QString()); // signed out all the same
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (LogLine {LogLevel::warn, QStringLiteral("auth"),
                                  QStringLiteral("signOut: bridge signOut failed: ")
                                      + TolvaneError::keychainFailure(-25308).errorDescription()}));
    // This setting outlives the service object and is how the next launch knows that a sign-out is
    // unfinished.
    EXPECT_EQ(settings->value(vostrand::SettingsKeys::accountSignOutPending), QVariant(true));
    ASSERT_TRUE(storage->sessionBytes().has_value());

    // Next launch: the pending sign-out runs instead of the restore, and the flag goes once the delete works.
    service.reset();
    // The first sign-out may have sent revocations of its own, so the test compares with the count
    // before the relaunch and expects exactly one more.
    const int revokesBefore = static_cast<int>(requestsTo(QStringLiteral("/api/sessions/revoke")).size());
    start();
    EXPECT_EQ(service->tolvaneAccountID(), QString());
    EXPECT_FALSE(storage->sessionBytes().has_value());
    EXPECT_EQ(requestsTo(QStringLiteral("/api/sessions/revoke")).size(), revokesBefore + 1);
    EXPECT_FALSE(settings->contains(vostrand::SettingsKeys::accountSignOutPending));
}

TEST_F(SessionService, DescriptionsForLogsAndEvents)
{
    // Wraps an error as an exception pointer. The auto parameter keeps its concrete type, which
    // the descriptions depend on.
    auto of = [](auto error) { return std::make_exception_ptr(error); };
    EXPECT_EQ(AccountSessionService::describe(of(TolvaneError::networkUnavailable())),
              QStringLiteral("TolvaneError.networkUnavailable"));
    EXPECT_EQ(AccountSessionService::describe(of(TolvaneError::malformedResponse(QStringLiteral("TasResponse")))),
              QStringLiteral("TolvaneError.malformedResponse(field: \"TasResponse\")"));
    // The query and the fragment are cut from the replacement address, so the "tas=secret" in it
    // never reaches a log or an event.
    EXPECT_EQ(AccountSessionService::describe(of(TolvaneError::clientKilled(QUrl(QStringLiteral("https://new.example/api?tas=secret#x"))))),
              QStringLiteral("TolvaneError.clientKilled(replacement: \"https://new.example/api\")"));
    EXPECT_EQ(AccountSessionService::describe(of(platform::TransportError::ofNetwork(-1001))),
              QStringLiteral("URLError(-1001)"));
    // An exception of a foreign type is described by its type name alone, because its message
    // could contain a token, as it does here.
    EXPECT_EQ(AccountSessionService::describe(of(std::runtime_error("tas_secret"))), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(AccountSessionService::friendlySignInError(of(TolvaneError::sessionExpired())),
              AccountSessionService::didNotCompleteText);
    // Foreign exceptions get the same general sentence as an expired session, which keeps their
    // message away from the user too. A network error, below, keeps its own description.
    EXPECT_EQ(AccountSessionService::friendlySignInError(of(std::runtime_error("tas_secret"))),
              AccountSessionService::didNotCompleteText);
    EXPECT_EQ(AccountSessionService::friendlySignInError(of(TolvaneError::networkUnavailable())),
              TolvaneError::networkUnavailable().errorDescription());
}

TEST_F(SessionService, NoTokenOrCodeInAnyLineOrEvent)
{
    start();
    ASSERT_EQ(signIn(Hint::google), SignInResult::success());
    // Makes the second sign-in fail at the exchange, so the search below covers the text of a
    // success, a failure and a sign-out.
    core->addOverride("POST", "/api/app-sessions/exchange", answerWith(401));
    signIn(Hint::email);
    testsupport::waitFor(service->signOut());
    // Tokens and query parameters are searched for by their beginnings, so the check works
    // whatever values the service issued; the verifier is searched for whole.
    const auto stored = QStringList {QStringLiteral("tas_"), QStringLiteral("tar_"), QStringLiteral("code="),
                                     QStringLiteral("state="), QLatin1String(kVerifier)};
    for (const auto& line : lines) {
        for (const QString& secret : stored)
            EXPECT_FALSE(line.message.contains(secret)) << qPrintable(line.message);
    }
    for (const auto& call : tracked()) {
        for (const QVariant& value : call.properties) {
            for (const QString& secret : stored)
                EXPECT_FALSE(value.toString().contains(secret)) << qPrintable(value.toString());
        }
    }
}

// The native sheet's events carry their own transport; the service records them all, the flow none.
TEST_F(SessionService, ANativeAppleSignInRecordsItsEventsForEachOutcome)
{
    start();
    ASSERT_TRUE(service->isNativeAppleAvailable()); // the fixture's manager has a sheet, unlike Linux's
    // The completion carries the start's properties plus the new-user flag.
    auto withNewUser = [](bool isNew) {
        QVariantMap properties = nativeProperties();
        properties.insert(QStringLiteral("is_new_user"), isNew);
        return properties;
    };

    // Success for a new account, then for the same (linked) one: identified after the completion.
    useApprovingAppleSheet();
    // The order can't be swapped: the first pass creates the account, and the second finds it
    // already there and so reports false.
    for (const bool isNew : {true, false}) {
        SCOPED_TRACE(isNew);
        calls.clear();
        EXPECT_EQ(signInWithApple(), SignInResult::success());
        EXPECT_EQ(service->lastAppleSignInIsNewUser(), std::optional<bool>(isNew));
        const auto events = tracked();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].name, QStringLiteral("auth_started"));
        EXPECT_EQ(events[0].properties, nativeProperties());
        EXPECT_EQ(events[1].name, QStringLiteral("auth_completed"));
        EXPECT_EQ(events[1].properties, withNewUser(isNew));
        ASSERT_FALSE(calls.empty());
        // The identify call has to come after auth_completed, so it must be the very last call
        // recorded.
        EXPECT_EQ(calls.back().what, QStringLiteral("identify"));
        EXPECT_EQ(calls.back().name, core->accountId());
    }

    // Cancelled: the start alone, no line.
    appleOutcome = []() -> tolvane::AppleSignInDriver::AppleAuthorization {
        throw TolvaneError::authorizationCancelled();
    };
    calls.clear();
    lines.clear();
    // Cancelling the native sheet is quieter than cancelling in the browser, which records
    // auth_failed and logs a line.
    EXPECT_EQ(signInWithApple(), SignInResult::cancelled());
    ASSERT_EQ(tracked().size(), 1u);
    EXPECT_EQ(tracked()[0].name, QStringLiteral("auth_started"));
    EXPECT_TRUE(lines.empty());

    // Failed: a warning and "auth_failed" with the reason; the caller goes on in the browser.
    const TolvaneError down = TolvaneError::serverError(503, QStringLiteral("down"));
    appleOutcome = [down]() -> tolvane::AppleSignInDriver::AppleAuthorization { throw down; };
    calls.clear();
    lines.clear();
    // The error's own text is expected unchanged in three places: the returned result, the warning
    // and the event's "reason".
    const QString reason = QString::fromUtf8(down.what());
    EXPECT_EQ(signInWithApple(), SignInResult::failed(reason));
    EXPECT_EQ(lines, (std::vector<LogLine> {{LogLevel::warn, QStringLiteral("auth"),
                                             QStringLiteral("SIWA sign-in failed (non-cancelled): ") + reason}}));
    const auto failed = tracked();
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].properties, nativeProperties());
    EXPECT_EQ(failed[1].name, QStringLiteral("auth_failed"));
    EXPECT_EQ(failed[1].properties,
              (QVariantMap {{QStringLiteral("transport"), QStringLiteral("siwa_native")},
                            {QStringLiteral("provider_hint"), QStringLiteral("apple")},
                            {QStringLiteral("reason"), reason}}));
    // The calls were cleared before this attempt, so the count shows that a failed sign-in
    // identifies nobody.
    EXPECT_EQ(count(QStringLiteral("identify")), 0);
}

TEST_F(SessionService, AuthCompletedLeavesOutAnUnknownNewUserFlag)
{
    start();
    useApprovingAppleSheet();
    // This successful answer says nothing about whether the user is new, unlike the answers behind
    // the previous test.
    core->addOverride("POST", "/api/integrations/apple/authcode",
                      answerWith(200, R"({"ok":true,"tas":"tas_a","tolvane_account_id":"ta_a","email":"a@example.org",)"
                                      R"("expires_at":"2030-03-01T00:00:00Z"})"));
    calls.clear();
    ASSERT_EQ(signInWithApple(), SignInResult::success());
    // The missing value stays unknown and isn't turned into false, which would report a returning
    // user.
    ASSERT_EQ(service->lastAppleSignInIsNewUser(), std::nullopt);
    const auto events = tracked();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, QStringLiteral("auth_completed"));
    // The maps are compared whole, so this also proves that the is_new_user key is absent rather
    // than present with an empty value.
    EXPECT_EQ(events[1].properties, nativeProperties());
}

// A session service whose account is off (no service URLs), never started: it refuses politely and offers nothing
// to cancel.
TEST(SessionServiceAlone, WithTheAccountOffItAnswersUnavailableAndOffersNoCancelAppleOrSession)
{
    // The folder, settings and recorders are declared before the service because locals are
    // destroyed in reverse order. The service holds a pointer to the settings, and its callbacks
    // hold references to the vectors, so these must outlive it.
    QTemporaryDir folder;
    vostrand::SettingsStore settings(folder.filePath(QStringLiteral("settings.json")));
    std::vector<AnalyticsCall> calls;
    std::vector<LogLine> lines;
    AccountSessionService::Dependencies dependencies;
    dependencies.manager.storage = std::make_shared<tolvane::InMemoryStorage>();
    dependencies.settings = &settings;
    // Only tracking is recorded here, so every entry in calls is an event.
    dependencies.analytics.track = [&calls](const QString& name, const QVariantMap& properties) {
        calls.push_back({QStringLiteral("track"), name, properties});
    };
    dependencies.log = [&lines](LogLevel level, const QString& category, const QString& message) {
        lines.push_back({level, category, message});
    };
    AccountSessionService service(std::move(dependencies));

    EXPECT_FALSE(service.canCancelSignIn());
    EXPECT_FALSE(service.isNativeAppleAvailable());
    EXPECT_EQ(service.lastAppleSignInIsNewUser(), std::nullopt);
    EXPECT_EQ(service.currentSession(), std::nullopt);
    EXPECT_EQ(service.proof(QUrl(QStringLiteral("https://example.org/x")), "POST", QStringLiteral("tas_x")),
              std::nullopt);
    service.cancelSignIn(); // nothing to cancel, nothing to crash
    // Reset and sign-out are awaited to show that both tasks finish even when there is no session
    // to end.
    testsupport::waitFor(service.reset());
    testsupport::waitFor(service.signOut());
    EXPECT_EQ(testsupport::waitFor(service.beginSignIn(Hint::google)),
              SignInResult::failed(AccountSessionService::unavailableText));
    // Covers everything above, including the refused browser sign-in: with the account off, that
    // one doesn't even record a start.
    EXPECT_TRUE(calls.empty());

    // The native sheet, were it asked, fails the way an unavailable sheet does: on to the browser.
    EXPECT_EQ(testsupport::waitFor(service.signInWithApple(nullptr)).kind(), SignInResult::Kind::failed);
    // The native path differs from the browser path here: it records its start and its failure
    // even with the account off. The list was empty until now, so both entries come from this one
    // attempt.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, QStringLiteral("auth_started"));
    EXPECT_EQ(calls[1].name, QStringLiteral("auth_failed"));
    // The flag must be down again after the failure, or the service would seem to be signing in
    // for good.
    EXPECT_FALSE(service.isAuthenticating());
    EXPECT_EQ(service.tolvaneAccountID(), QString());
}
