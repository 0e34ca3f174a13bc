/*
 * Drives the browser sign-in with scripted replies, a launcher that records pages and timers moved
 * by hand, so no network, browser or clock takes part. A flow goes from discovery to a page handed
 * to the launcher, then to a redirect given to resume(), which completes the task the caller
 * holds. startPresented() brings a flow to the point where it waits and keeps its `state`, from
 * which goodQuery() builds the matching redirect; finish() or failureOf() then collects the end.
 * Log entries and known secrets gather in the fixture, and TearDown() checks the one against the
 * other.
 */
#include "TolvaneAccount/session/OAuthDriver.h"
#include "TolvaneAccount/session/PKCE.h"
#include "support/ManualOneShotTimer.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TaskWait.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <variant>

using namespace tolvane;
using namespace std::chrono_literals;
using platform::HttpReply;
using platform::TransportError;
using testsupport::ScriptedHttpTransport;
using Hint = OAuthDriver::ProviderHint;

namespace {

// The issuer has a path, so the discovery document is expected below it, at
// /tenant/.well-known/openid-configuration.
const QString issuer = QStringLiteral("https://auth.example.org/tenant");
const QString endpoint = QStringLiteral("https://auth.example.org/tenant/authorize");

// Starts from a document the driver accepts and applies `changes`: a null removes the key, another
// value replaces or adds it. So {"issuer", null} gives a document without an issuer, and
// {"issuer", 7} one with an issuer of the wrong type.
QByteArray discoveryJson(const QJsonObject& changes = {})
{
    QJsonObject document {{"issuer", issuer},
                          {"authorization_endpoint", endpoint},
                          {"token_endpoint", issuer + "/token"},
                          {"authorization_response_iss_parameter_supported", true}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            document.remove(it.key());
        else
            document.insert(it.key(), it.value());
    }
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

struct LogEntry {
    TolvaneLogLevel level;
    QString event;
    QMap<QString, QString> fields;
};

// Answers at once with `available`, or, holding, keeps each answer for the test to give later (an opener that
// has to end first, or hangs).
class RecordingLauncher final : public BrowserLauncher {
public:
    // Without `hold` the callback runs before open() returns, so the caller must cope with an
    // answer inside its own call. The page is recorded first and counts as opened even when the
    // answer is false.
    void open(const QUrl& url, Finished finished) override
    {
        opened.append(url);
        if (hold)
            held.push_back(std::move(finished));
        else
            finished(available);
    }
    QList<QUrl> opened;
    bool available = true;
    bool hold = false;
    std::vector<Finished> held;
};

// Runs queued work until `done` holds; a bounded number of turns, never a wall-clock wait.
bool pumpUntil(const std::function<bool()>& done)
{
    // `done` is asked before each turn and once more at the end: a condition that already holds
    // costs no turn, and one that stays false gives false after 200.
    for (int turn = 0; turn < 200 && !done(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return done();
}

// Decodes fully, so %3A comes back as a colon and tests can compare plain text. A missing key and
// an empty value both give an empty string; hasQueryItem() tells them apart.
QString queryValue(const QUrl& url, const QString& name)
{
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

class OAuthDriverTest : public ::testing::Test {
public:
    // The config is filled in before create() gets it. The logger writes into this fixture, so it
    // may be called only while the fixture lives.
    void SetUp() override
    {
        config.authorityURL = QUrl(issuer);
        config.appSlug = QStringLiteral("vostrand");
        config.clientID = QStringLiteral("vostrand");
        config.clientVersion = QStringLiteral("1.4.0");
        config.libVersion = QStringLiteral("2.0.0");
        config.redirectURI = QUrl(QStringLiteral("vostrand://auth/callback"));
        config.scopes = {QStringLiteral("openid"), QStringLiteral("email")};
        config.urlSession = transport;
        config.logger = [this](TolvaneLogLevel level, const QString& event, const QMap<QString, QString>& fields) {
            logs.push_back({level, event, fields});
        };
        driver = OAuthDriver::create(config, launcher, timers.factory()());
    }

    // Sees the entries still in `logs`: a loop that clears them for each case leaves its last case
    // to this check.
    void TearDown() override
    {
        // Nothing secret or addressable ever reaches a log field.
        for (const LogEntry& entry : logs) {
            for (auto it = entry.fields.cbegin(); it != entry.fields.cend(); ++it) {
                const QString& value = it.value();
                EXPECT_FALSE(value.contains(QLatin1String("://"))) << entry.event.toStdString();
                // goodQuery() hands out codes such as code-1, which this prefix finds.
                EXPECT_FALSE(value.contains(QLatin1String("code-"))) << entry.event.toStdString();
                // The known secrets are the state, nonce and verifier of the flows. Every string
                // contains the empty one, so an empty entry is skipped; it would otherwise fail
                // each field.
                for (const QString& secret : secrets)
                    EXPECT_FALSE(!secret.isEmpty() && value.contains(secret)) << entry.event.toStdString();
            }
        }
    }

    // Starts a flow and runs it until the browser has been asked to open its page.
    QCoro::Task<OAuthAuthorizationResult> startPresented(std::optional<Hint> hint = std::nullopt,
                                                         QByteArray discovery = discoveryJson())
    {
        transport->enqueue(ScriptedHttpTransport::json(200, discovery));
        // Counted before the flow starts, so that in a loop the page of an earlier flow is not
        // taken for the new one.
        const qsizetype before = launcher->opened.size();
        auto task = driver->authorizeViaSystemBrowser(hint);
        EXPECT_TRUE(pumpUntil([&] { return launcher->opened.size() > before; }));
        const QUrl page = launcher->opened.constLast();
        // Replaces the state of an earlier flow; a test that still needs the old one must copy it
        // before starting the next.
        state = queryValue(page, QStringLiteral("state"));
        secrets << state << queryValue(page, QStringLiteral("nonce"));
        return task;
    }

    // In this URL `auth` is the host and `/callback` the path, the parts that the callback table
    // varies.
    QUrl callback(const QString& query) const
    {
        return QUrl(QStringLiteral("vostrand://auth/callback?") + query);
    }
    // The issuer is percent-encoded, so its "://" becomes %3A%2F%2F. All values go in through one
    // arg() call, which does not scan inserted text; the %3 and %2 in the encoded issuer are
    // therefore not read as place markers.
    QString goodQuery(const QString& code = QStringLiteral("code-1")) const
    {
        return QStringLiteral("code=%1&state=%2&iss=%3")
            .arg(code, state, QString::fromLatin1(QUrl::toPercentEncoding(issuer)));
    }

    // Moves the task out, so a task can be collected once only. A failed flow throws from here;
    // the verifier joins the secrets on success, as the result is where the test first sees it.
    OAuthAuthorizationResult finish(QCoro::Task<OAuthAuthorizationResult>& task)
    {
        OAuthAuthorizationResult result = testsupport::waitFor(std::move(task));
        if (result.codeVerifier)
            secrets << *result.codeVerifier;
        return result;
    }

    // A flow that succeeds gives nullopt, which equals no expected error and so fails the caller's
    // comparison. Exceptions of other types pass through.
    std::optional<TolvaneError> failureOf(QCoro::Task<OAuthAuthorizationResult>& task)
    {
        try {
            finish(task);
        } catch (const TolvaneError& error) {
            return error;
        }
        return std::nullopt;
    }

    // Searches from the newest entry back. The pointer leads into `logs` and is invalid once an
    // entry is added or the list is cleared.
    const LogEntry* lastLog(const QString& event) const
    {
        for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
            if (it->event == event)
                return &*it;
        }
        return nullptr;
    }

    // The transport and launcher are shared with the driver, so a test can script and inspect the
    // very objects the driver uses.
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    testsupport::ManualOneShotTimers timers;
    TolvaneConfig config;
    std::shared_ptr<OAuthDriver> driver;
    std::vector<LogEntry> logs;
    QStringList secrets;
    QString state;
};

// Runs the flows in turn on one driver. Each is finished before the next begins, since a new flow
// would cancel one that still waits.
TEST_F(OAuthDriverTest, AuthorizationUrlPerHint)
{
    // An absent provider or prompt means that the query must lack the key, not carry it empty; so
    // both presence and value are checked.
    struct Case {
        std::optional<Hint> hint;
        std::optional<QString> provider;
        std::optional<QString> prompt;
    };
    const Case cases[] = {
        {Hint::google, QStringLiteral("google"), QStringLiteral("select_account")},
        {Hint::apple, QStringLiteral("apple"), std::nullopt},
        {Hint::email, QStringLiteral("email"), std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider.value_or(QStringLiteral("none")).toStdString());
        auto task = startPresented(c.hint);
        const QUrl page = launcher->opened.constLast();
        const QUrlQuery query(page);
        EXPECT_EQ(page.adjusted(QUrl::RemoveQuery), QUrl(endpoint));
        EXPECT_EQ(query.hasQueryItem("provider"), c.provider.has_value());
        EXPECT_EQ(queryValue(page, "provider"), c.provider.value_or(QString()));
        EXPECT_EQ(query.hasQueryItem("prompt"), c.prompt.has_value());
        EXPECT_EQ(queryValue(page, "prompt"), c.prompt.value_or(QString()));
        EXPECT_EQ(queryValue(page, "response_type"), "code");
        EXPECT_EQ(queryValue(page, "client_id"), "vostrand");
        EXPECT_EQ(queryValue(page, "redirect_uri"), "vostrand://auth/callback");
        EXPECT_EQ(queryValue(page, "scope"), "openid email");
        EXPECT_EQ(queryValue(page, "tolvane_app_slug"), "vostrand");
        EXPECT_EQ(queryValue(page, "tolvane_client_version"), "1.4.0");
        EXPECT_EQ(queryValue(page, "tolvane_lib_version"), "2.0.0");
        EXPECT_EQ(queryValue(page, "code_challenge_method"), "S256");
        // 32 random bytes each, different per flow.
        EXPECT_EQ(state.size(), 43);
        // 32 bytes are 256 bits; at six bits a character, Base64 without padding needs 43
        // characters.
        EXPECT_EQ(queryValue(page, "nonce").size(), 43);
        EXPECT_NE(queryValue(page, "nonce"), state);

        EXPECT_TRUE(driver->resume(callback(goodQuery())));
        const OAuthAuthorizationResult result = finish(task);
        EXPECT_EQ(result.authorizationCode, "code-1");
        EXPECT_EQ(result.state, state);
        ASSERT_TRUE(result.codeVerifier.has_value());
        // Computes the challenge again from the returned verifier: the page and the result must
        // belong to one pair, or the code could not be redeemed.
        EXPECT_EQ(PKCE::fromVerifier(*result.codeVerifier).codeChallenge, queryValue(page, "code_challenge"));
    }
    // Each flow had its own state.
    QSet<QString> states;
    for (const QUrl& page : launcher->opened)
        states.insert(queryValue(page, "state"));
    // The set drops duplicates, so equal sizes mean that no state was used twice.
    EXPECT_EQ(states.size(), launcher->opened.size());
    EXPECT_EQ(transport->lastRequest().url,
              QUrl("https://auth.example.org/tenant/.well-known/openid-configuration"));
    EXPECT_EQ(transport->lastRequest().method, "GET");
}

// Each case starts a new flow, gives resume() one URL and checks two things: whether the URL was
// taken, and what became of the flow. A wrong address, an unusable state or an overlong query is
// refused and the flow goes on waiting, so a stray link cannot end a sign-in. A URL that passes
// those checks is taken and ends the flow, with a code or with an error.
TEST_F(OAuthDriverTest, CallbacksAreMatchedToTheRunningFlow)
{
    using Outcome = std::variant<QString /*code*/, TolvaneError, std::monostate /*still running*/>;
    struct Case {
        const char* name;
        // Built by a function because the URL needs the state of a flow that has not started when
        // the table is made.
        std::function<QUrl(OAuthDriverTest&)> url;
        bool consumed;
        Outcome outcome;
    };
    const QString iss = QString::fromLatin1(QUrl::toPercentEncoding(issuer));
    const auto running = Outcome(std::monostate {});
    const auto failed = [](const char* reason) { return Outcome(TolvaneError::authorizationFailed(reason)); };
    // Scheme and host match in any case, the path only exactly. The wrong state keeps 42 of the 43
    // characters and ends in A, or in B where the real one ended in A, so it is sure to differ. An
    // error code with quotes or angle brackets (%22, %3C), or one of 65 characters, is reported as
    // invalid_error and its text is not passed on. With a good state, a wrong or missing issuer
    // ends the flow even though a code came along.
    const std::vector<Case> cases = {
        {"the redirect", [](auto& t) { return t.callback(t.goodQuery()); }, true, QStringLiteral("code-1")},
        {"scheme and host in capitals",
         [](auto& t) { return QUrl("VOSTRAND://AUTH/callback?" + t.goodQuery()); }, true, QStringLiteral("code-1")},
        {"another host", [](auto& t) { return QUrl("vostrand://signed-in/callback?" + t.goodQuery()); }, false,
         running},
        {"another path", [](auto& t) { return QUrl("vostrand://auth/callback/x?" + t.goodQuery()); }, false, running},
        {"path in capitals", [](auto& t) { return QUrl("vostrand://auth/Callback?" + t.goodQuery()); }, false,
         running},
        {"another scheme", [](auto& t) { return QUrl("https://auth/callback?" + t.goodQuery()); }, false, running},
        {"no state", [iss](auto& t) { return t.callback("code=code-1&iss=" + iss); }, false, running},
        {"wrong state",
         [iss](auto& t) { return t.callback("code=code-1&iss=" + iss + "&state=" + t.state.left(42)
                                   + (t.state.endsWith(QLatin1Char('A')) ? "B" : "A")); }, false,
         running},
        {"state twice",
         [](auto& t) { return t.callback(t.goodQuery() + "&state=" + t.state); }, false, running},
        {"broken escapes in the state", [](auto& t) { return t.callback("code=c&state=%zz" + t.state); }, false,
         running},
        {"a 100 KiB query",
         [](auto& t) { return t.callback(t.goodQuery() + "&pad=" + QString(100 * 1024, QLatin1Char('x'))); }, false,
         running},
        {"denied", [iss](auto& t) { return t.callback("error=access_denied&error_description=Nope+x&state=" + t.state + "&iss=" + iss); },
         true, failed("access_denied")},
        {"an error that is not an error code",
         [iss](auto& t) { return t.callback("error=%22%3Cb%3E&state=" + t.state + "&iss=" + iss); }, true,
         failed("invalid_error")},
        {"an error code too long",
         [iss](auto& t) { return t.callback("error=" + QString(65, QLatin1Char('e')) + "&state=" + t.state + "&iss=" + iss); },
         true, failed("invalid_error")},
        {"another issuer",
         [](auto& t) { return t.callback("code=code-1&state=" + t.state + "&iss=https%3A%2F%2Fevil.example"); }, true,
         failed("issuer_mismatch")},
        {"no issuer although promised", [](auto& t) { return t.callback("code=code-1&state=" + t.state); }, true,
         failed("issuer_mismatch")},
        {"no code", [iss](auto& t) { return t.callback("state=" + t.state + "&iss=" + iss); }, true,
         failed("empty_response")},
        {"an empty code", [iss](auto& t) { return t.callback("code=&state=" + t.state + "&iss=" + iss); }, true,
         failed("empty_response")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = startPresented(Hint::email);
        EXPECT_EQ(driver->resume(c.url(*this)), c.consumed);
        if (std::holds_alternative<std::monostate>(c.outcome)) {
            EXPECT_TRUE(driver->isRunning());
            // The flow still takes its real redirect afterwards.
            EXPECT_TRUE(driver->resume(callback(goodQuery())));
            EXPECT_EQ(finish(task).authorizationCode, "code-1");
        } else if (const QString* code = std::get_if<QString>(&c.outcome)) {
            EXPECT_FALSE(driver->isRunning());
            EXPECT_EQ(finish(task).authorizationCode, *code);
        } else {
            EXPECT_FALSE(driver->isRunning());
            EXPECT_EQ(failureOf(task), std::get<TolvaneError>(c.outcome));
            // This loop does not clear the logs, so failures of earlier cases are still there; the
            // newest entry belongs to this one.
            const LogEntry* log = lastLog("oauth_authorize_failed");
            ASSERT_NE(log, nullptr);
            // A refused sign-in is a warning of class "auth"; a cancelled one is logged as info,
            // and a failed discovery has class "transport".
            EXPECT_EQ(log->level, TolvaneLogLevel::warning);
            EXPECT_EQ(log->fields.value("class"), "auth");
            EXPECT_EQ(log->fields.value("provider"), "email");
        }
        // A repeat of a finished flow's redirect is not consumed.
        EXPECT_FALSE(driver->resume(callback(goodQuery())));
    }
}

// The null removes the flag from the discovery document. A redirect without an issuer, which is an
// issuer_mismatch where the parameter was promised, is then accepted.
TEST_F(OAuthDriverTest, IssuerParameterIsOptionalWhenNotAdvertised)
{
    auto task = startPresented(std::nullopt,
                               discoveryJson({{"authorization_response_iss_parameter_supported", QJsonValue::Null}}));
    EXPECT_TRUE(driver->resume(callback("code=code-2&state=" + state)));
    EXPECT_EQ(finish(task).authorizationCode, "code-2");
}

// With no flow waiting, both calls just answer false and leave no log entry.
TEST_F(OAuthDriverTest, NoFlowMeansNothingToResumeOrCancel)
{
    EXPECT_FALSE(driver->resume(callback("code=x&state=y")));
    EXPECT_FALSE(driver->cancelInFlight());
    EXPECT_TRUE(logs.empty());
}

TEST_F(OAuthDriverTest, CancelEndsTheFlowAsCancelled)
{
    auto task = startPresented(Hint::google);
    EXPECT_TRUE(driver->cancelInFlight());
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(failureOf(task), TolvaneError::authorizationCancelled());
    const LogEntry* log = lastLog("oauth_authorize_failed");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->level, TolvaneLogLevel::info);
    // Compares the whole map, so an extra field fails the test as well as a missing one.
    EXPECT_EQ(log->fields,
              (QMap<QString, QString> {{"class", "cancelled"},
                                       {"provider", "google"},
                                       {"error_domain", OidcError::generalDomain},
                                       {"error_code", "-3"}}));
    // A timeout left running could fire into a later flow of the same driver.
    EXPECT_EQ(timers.pending(), 0);
}

TEST_F(OAuthDriverTest, CancelWhileDiscoveringOpensNoBrowser)
{
    transport->enqueue(ScriptedHttpTransport::json(200, discoveryJson()), ScriptedHttpTransport::Hold::untilReleased);
    auto task = driver->authorizeViaSystemBrowser(std::nullopt);
    // One waiting request shows that discovery is under way, so the cancel below meets the flow in
    // the middle of it.
    ASSERT_TRUE(pumpUntil([&] { return transport->waitingCount() == 1; }));
    EXPECT_TRUE(driver->isRunning());
    EXPECT_TRUE(driver->cancelInFlight());
    EXPECT_EQ(failureOf(task), TolvaneError::authorizationCancelled());
    // The reply arrives after the cancel and must not bring the flow back to open a page.
    transport->release();
    // This condition stays false on purpose: it uses up all 200 turns, so that work set free by
    // the release has run before the check that nothing opened.
    pumpUntil([] { return false; });
    EXPECT_TRUE(launcher->opened.isEmpty());
    EXPECT_EQ(timers.pending(), 0);
}

// One driver runs one flow at a time, and starting another cancels the first without being asked.
// Both redirects have the same address, so only the state tells them apart.
TEST_F(OAuthDriverTest, NewFlowReplacesTheRunningOne)
{
    auto first = startPresented(Hint::apple);
    const QString firstState = state;
    auto second = startPresented(Hint::google);
    EXPECT_EQ(failureOf(first), TolvaneError::authorizationCancelled());
    EXPECT_EQ(launcher->opened.size(), 2);
    // The first flow's redirect is no longer accepted; the second's is.
    EXPECT_FALSE(driver->resume(callback("code=old&state=" + firstState + "&iss=" + QUrl::toPercentEncoding(issuer))));
    EXPECT_TRUE(driver->resume(callback(goodQuery("code-2"))));
    EXPECT_EQ(finish(second).authorizationCode, "code-2");
}

// The flow still runs at 299 seconds and ends at 300. It ends with the same error as a cancel, so
// a caller cannot tell the two apart by it.
TEST_F(OAuthDriverTest, TimeoutCancelsAfterFiveMinutes)
{
    auto task = startPresented();
    timers.advance(299s);
    EXPECT_TRUE(driver->isRunning());
    timers.advance(1s);
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(failureOf(task), TolvaneError::authorizationCancelled());
}

TEST_F(OAuthDriverTest, FlowDoneEarlyStopsItsTimeout)
{
    auto task = startPresented();
    timers.advance(200s);
    EXPECT_TRUE(driver->resume(callback(goodQuery())));
    EXPECT_EQ(timers.pending(), 0);
    // Brings the total to 500 seconds, past the limit of 300, before the result is collected; a
    // timer still armed would show up as a log entry or a cancelled flow.
    timers.advance(300s);
    EXPECT_EQ(finish(task).authorizationCode, "code-1");
    EXPECT_TRUE(logs.empty());
}

TEST_F(OAuthDriverTest, DriverGoneEndsItsFlow)
{
    auto task = startPresented();
    const std::weak_ptr<OAuthDriver> weak = driver;
    // Drops the last strong reference while the flow waits. The task must still complete, or a
    // caller awaiting it would hang.
    driver.reset();
    EXPECT_TRUE(weak.expired()); // nothing of the flow keeps the driver alive
    EXPECT_EQ(failureOf(task), TolvaneError::authorizationCancelled());
    // Passes the five-minute limit with the driver gone: a timer callback left behind must not
    // reach for it.
    timers.advance(400s);
}

TEST_F(OAuthDriverTest, BrowserThatCannotOpenFailsTheFlow)
{
    // The launcher answers false at once, from within open(). The flow then ends with a reason of
    // its own and stops its timeout.
    launcher->available = false;
    transport->enqueue(ScriptedHttpTransport::json(200, discoveryJson()));
    auto task = driver->authorizeViaSystemBrowser(Hint::email);
    EXPECT_EQ(failureOf(task), TolvaneError::authorizationFailed("browser_unavailable"));
    EXPECT_FALSE(driver->isRunning());
    EXPECT_EQ(timers.pending(), 0);
    ASSERT_NE(lastLog("oauth_authorize_failed"), nullptr);
    EXPECT_EQ(lastLog("oauth_authorize_failed")->fields.value("class"), "auth");
}

// An opener answers once it has ended (xdg-open may wait for the browser it started). Its answer decides only while
// the flow still waits: no browser fails the flow at once, a redirect or a cancel before the answer wins, and a
// hanging opener leaves the flow cancellable. Each case is a new flow on the same driver, which opens again.
TEST_F(OAuthDriverTest, TheOpenersLateAnswerCountsOnlyWhileTheFlowWaits)
{
    launcher->hold = true;
    const auto answer = [](bool opened) {
        // Puts null into the slot and calls the old callback, which is destroyed after this one
        // use. The slot stays, so `held` keeps one entry per page; back() is the opener of the
        // newest flow.
        return [opened](OAuthDriverTest& t) { std::exchange(t.launcher->held.back(), nullptr)(opened); };
    };
    const auto redirect = [](OAuthDriverTest& t) { EXPECT_TRUE(t.driver->resume(t.callback(t.goodQuery()))); };
    const auto cancel = [](OAuthDriverTest& t) { EXPECT_TRUE(t.driver->cancelInFlight()); };
    struct Case {
        const char* name;
        // Run in order with no event turn between them, so {cancel, answer(false)} delivers the
        // opener's failure to a flow that has already ended.
        std::vector<std::function<void(OAuthDriverTest&)>> steps;
        std::optional<TolvaneError> failure; // else the code comes back
        const char* logClass;               // of the one "oauth_authorize_failed", if any
    };
    const std::vector<Case> cases = {
        {"no browser, answered later", {answer(false)}, TolvaneError::authorizationFailed("browser_unavailable"),
         "auth"},
        {"opened, then the redirect", {answer(true), redirect}, std::nullopt, nullptr},
        {"the redirect before the opener's failure", {redirect, answer(false)}, std::nullopt, nullptr},
        {"a hanging opener, cancelled", {cancel}, TolvaneError::authorizationCancelled(), "cancelled"},
        {"a hanging opener, cancelled, then failing", {cancel, answer(false)}, TolvaneError::authorizationCancelled(),
         "cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case because the failures logged by this one alone are counted below.
        logs.clear();
        auto task = startPresented(Hint::email);
        // Equal counts show that this flow's opener was asked and its answer is being held.
        ASSERT_EQ(launcher->held.size(), static_cast<std::size_t>(launcher->opened.size()));
        EXPECT_TRUE(driver->isRunning()); // the opener has not answered yet
        for (const auto& step : c.steps)
            step(*this);
        EXPECT_FALSE(driver->isRunning());
        if (c.failure)
            EXPECT_EQ(failureOf(task), *c.failure);
        else
            EXPECT_EQ(finish(task).authorizationCode, "code-1");
        EXPECT_EQ(timers.pending(), 0);
        std::vector<QString> classes;
        for (const LogEntry& entry : logs) {
            if (entry.event == "oauth_authorize_failed")
                classes.push_back(entry.fields.value("class"));
        }
        // Comparing the lists catches a missing entry and a doubled one: a cancel followed by the
        // opener's failure must log once, as cancelled.
        EXPECT_EQ(classes, c.logClass ? std::vector<QString> {c.logClass} : std::vector<QString> {});
    }
    // One page per case: an opener that hangs in one flow does not keep the next from opening its
    // own.
    EXPECT_EQ(launcher->opened.size(), static_cast<qsizetype>(cases.size()));
}

// A failure before any page exists gives one of two reasons: issuer_mismatch for a document that
// names another issuer, discovery_failed for the rest. Each leaves a single log entry and an idle
// driver that can start the next case.
TEST_F(OAuthDriverTest, DiscoveryFailures)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedHttpTransport&)> script;
        QString reason;
        // Errors thrown by the transport keep their own domain in the log; a reply that arrived
        // but cannot be used is logged under the general one.
        QString errorDomain;
    };
    const QString general = OidcError::generalDomain;
    const auto reply = [](HttpReply r) { return [r](ScriptedHttpTransport& t) { t.enqueue(r); }; };
    const auto document = [&](QJsonObject changes) { return reply(ScriptedHttpTransport::json(200, discoveryJson(changes))); };
    // The 10 MiB body is valid JSON behind its leading blanks, so its size is the reason to refuse
    // it. Issuers are compared exactly: one more slash at the end makes another issuer. The
    // endpoint has to be an absolute https address.
    const std::vector<Case> cases = {
        {"connection refused",
         [](auto& t) { t.enqueue(TransportError::ofNetwork(1)); }, "discovery_failed", TransportError::networkDomain},
        {"body too large for the transport",
         [](auto& t) { t.enqueue(TransportError::ofTransport(TransportError::replyTooLarge)); }, "discovery_failed",
         TransportError::transportDomain},
        {"a server error", reply(ScriptedHttpTransport::json(500, "{}")), "discovery_failed", general},
        {"a redirect", reply(ScriptedHttpTransport::reply(302, {}, {{"Location", "https://evil.example/"}})),
         "discovery_failed", general},
        {"not JSON", reply(ScriptedHttpTransport::reply(200, "<html>")), "discovery_failed", general},
        {"a JSON array", reply(ScriptedHttpTransport::json(200, "[1]")), "discovery_failed", general},
        {"10 MiB", reply(ScriptedHttpTransport::json(200, QByteArray(10 * 1024 * 1024, ' ') + discoveryJson())),
         "discovery_failed", general},
        {"no issuer", document({{"issuer", QJsonValue::Null}}), "discovery_failed", general},
        {"no authorization endpoint", document({{"authorization_endpoint", QJsonValue::Null}}),
         "discovery_failed", general},
        {"an issuer that is a number", document({{"issuer", 7}}), "discovery_failed", general},
        {"another issuer", document({{"issuer", "https://evil.example"}}), "issuer_mismatch", general},
        {"the issuer with a slash", document({{"issuer", issuer + "/"}}), "issuer_mismatch", general},
        {"an http endpoint", document({{"authorization_endpoint", "http://auth.example.org/authorize"}}),
         "discovery_failed", general},
        {"a relative endpoint", document({{"authorization_endpoint", "/authorize"}}), "discovery_failed", general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        c.script(*transport);
        auto task = driver->authorizeViaSystemBrowser(Hint::google);
        EXPECT_EQ(failureOf(task), TolvaneError::authorizationFailed(c.reason));
        EXPECT_FALSE(driver->isRunning());
        EXPECT_TRUE(launcher->opened.isEmpty());
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].event, "oauth_discovery_failed");
        EXPECT_EQ(logs[0].level, TolvaneLogLevel::warning);
        EXPECT_EQ(logs[0].fields.value("class"), "transport");
        EXPECT_EQ(logs[0].fields.value("error_domain"), c.errorDomain);
        // The provider is left out here although the flow was started with a hint.
        EXPECT_FALSE(logs[0].fields.contains("provider"));
    }
    // One request per case: the redirect was not followed, and no failure led to a retry.
    EXPECT_EQ(transport->requests().size(), qsizetype(cases.size()));
    // The size limit goes out with the request, so a transport can end an oversized reply by
    // itself.
    EXPECT_EQ(transport->lastRequest().maxReplyBytes, OidcClient::maxDiscoveryBytes);
}

TEST_F(OAuthDriverTest, InsecureAuthoritySendsNothing)
{
    // Besides plain http and another scheme, this covers an empty address and a bare host name,
    // which QUrl reads as a relative path with no scheme.
    for (const char* authority : {"http://auth.example.org", "", "ftp://auth.example.org", "auth.example.org"}) {
        SCOPED_TRACE(authority);
        config.authorityURL = QUrl(authority);
        // A driver of its own, since the one from SetUp() was created with the https authority.
        auto insecure = OAuthDriver::create(config, launcher, timers.factory()());
        auto task = insecure->authorizeViaSystemBrowser(std::nullopt);
        EXPECT_EQ(failureOf(task), TolvaneError::authorizationFailed("discovery_failed"));
    }
    EXPECT_TRUE(transport->requests().isEmpty());
    EXPECT_TRUE(launcher->opened.isEmpty());
}

TEST_F(OAuthDriverTest, WindowFlowIsTheBrowserFlow)
{
    transport->enqueue(ScriptedHttpTransport::json(200, discoveryJson()));
    QObject window;
    auto task = driver->authorize(&window, Hint::email);
    ASSERT_TRUE(pumpUntil([&] { return launcher->opened.size() == 1; }));
    // Taken by hand because startPresented() starts its flow through authorizeViaSystemBrowser(),
    // not through the window call tested here.
    state = queryValue(launcher->opened[0], "state");
    EXPECT_TRUE(driver->resume(callback(goodQuery())));
    EXPECT_EQ(finish(task).authorizationCode, "code-1");
}

// The match is exact, capitals included; an unknown or empty text gives nullopt and not a default
// provider.
TEST(OAuthDriverProviderHint, RawValues)
{
    EXPECT_EQ(platform::fromRawValue<Hint>(u"apple"), Hint::apple);
    EXPECT_EQ(platform::fromRawValue<Hint>(u"google"), Hint::google);
    EXPECT_EQ(platform::fromRawValue<Hint>(u"email"), Hint::email);
    EXPECT_EQ(platform::fromRawValue<Hint>(u"Apple"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<Hint>(u""), std::nullopt);
}

} // namespace
