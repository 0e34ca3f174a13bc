/*
 * Checks the static Analytics calls from track down to what reaches the analytics client and the
 * mirror service. An event is recorded, waits until the install id is known, and is then captured
 * by the client under its prefixed name; a name on the mirrored list is also posted as JSON
 * through the transport. The fixture supplies the client, transport, settings and secret storage,
 * and tests read their logs after letting queued work run. Because the state behind the calls is
 * static, a test that needs another environment calls uninstall before install.
 */
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/settings/Constants.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "analytics/AnalyticsFixture.h"

#include <QPromise>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace vostrand;

// Runs without the fixture: recording needs no installed client, and the record is a bounded
// buffer that pushes out its oldest entry when full.
TEST(Analytics, RecordsEventsInOrderAndKeepsOnlyTheMostRecent)
{
    // The record is shared by the whole process, so events left by an earlier test would spoil the
    // exact count below.
    Analytics::clearRecordedEvents();
    Analytics::track(QStringLiteral("scan_started"), {{QStringLiteral("engine"), QStringLiteral("turbo")}});
    Analytics::track(QStringLiteral("scan_completed"));
    auto events = Analytics::recordedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, QStringLiteral("scan_started"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("engine")).toString(), QStringLiteral("turbo"));
    EXPECT_EQ(events[1].name, QStringLiteral("scan_completed"));

    // Overfills the buffer by five. With room for N events, the names "0" to N+4 make N+5 calls,
    // so the two scan events and "0" to "4" fall out, leaving "5" at the front and N+4 at the
    // back.
    for (std::size_t i = 0; i < Analytics::kMaxRecorded + 5; ++i)
        Analytics::track(QString::number(i));
    events = Analytics::recordedEvents();
    ASSERT_EQ(events.size(), Analytics::kMaxRecorded);
    EXPECT_EQ(events.front().name, QStringLiteral("5"));
    EXPECT_EQ(events.back().name, QString::number(Analytics::kMaxRecorded + 4));

    Analytics::clearRecordedEvents();
    EXPECT_TRUE(Analytics::recordedEvents().empty());
}

namespace {

using coretest::AnalyticsFixture;

// One row of the naming table: the name a caller passes, the name the client must get, and the
// bare name the mirror must get.
struct NameCase {
    const char* tracked;
    const char* captured;
    const char* mirrored; // nullptr: not mirrored
};

// The client's name gains the "vostrand_" prefix unless it already has it or starts with "$"; the
// mirror's name loses it. Both spellings of an event therefore end in the same pair:
// "scan_completed" and "vostrand_scan_completed" are each captured with the prefix and mirrored
// without it. The bare prefix "vostrand_" stays as it is.
TEST(Analytics, CaptureAndMirrorNames)
{
    const NameCase cases[] = {
        {"scan_completed", "vostrand_scan_completed", "scan_completed"},
        {"vostrand_scan_completed", "vostrand_scan_completed", "scan_completed"},
        {"$screen", "$screen", nullptr},
        {"scan_turbo_completed", "vostrand_scan_turbo_completed", "scan_turbo_completed"},
        {"collector_item_added", "vostrand_collector_item_added", nullptr},
        {"vostrand_", "vostrand_", nullptr},
    };
    for (const NameCase& c : cases) {
        const QString name = QString::fromLatin1(c.tracked);
        EXPECT_EQ(Analytics::captureName(name), QString::fromLatin1(c.captured)) << c.tracked;
        // The lookup takes the result of mirrorName, not the tracked name, so a caller who already
        // wrote the prefix still hits the mirrored list.
        const QString mirror = Analytics::mirrorName(name);
        EXPECT_EQ(Analytics::isMirrored(mirror), c.mirrored != nullptr) << c.tracked;
        // For a name that is not mirrored only the failed lookup counts; the text mirrorName
        // returns for it is left open.
        if (c.mirrored) {
            EXPECT_EQ(mirror, QString::fromLatin1(c.mirrored));
        }
    }
}

// Pins the conversion of property values to what JSON can carry: plain values and uniform lists
// pass through, and the rest turns into text instead of being dropped.
TEST(Analytics, SanitizeForJson)
{
    // The 999 milliseconds are there to show that the time is cut to whole seconds and not rounded
    // up: the expected text ends in 03:02:01, not 03:02:02.
    const QDateTime time(QDate(2026, 5, 4), QTime(3, 2, 1, 999), Qt::UTC);
    const QVariantMap in{
        {"text", QStringLiteral("t")},
        {"flag", true},
        {"int", 7},
        {"long", qint64{5'000'000'000}},
        {"unsigned", quint64{42}},
        {"huge", std::numeric_limits<quint64>::max()},
        {"double", 0.5},
        {"float", 1.5f},
        {"nan", std::nan("")},
        {"texts", QStringList{"a", "b"}},
        {"ints", QVariantList{1, 2}},
        {"mixed", QVariantList{1, "a"}},
        {"time", time},
        {"url", QUrl(QStringLiteral("https://example.org/x"))},
    };
    const QVariantMap out = Analytics::sanitizeForJSON(in);
    // QVariantMap keeps its keys sorted, so equal key lists mean that no property was lost or
    // added, even for values JSON cannot hold.
    EXPECT_EQ(out.keys(), in.keys());
    EXPECT_EQ(out["text"], QVariant(QStringLiteral("t")));
    EXPECT_EQ(out["flag"], QVariant(true));
    EXPECT_EQ(out["int"], QVariant(7));
    EXPECT_EQ(out["long"], QVariant(qint64{5'000'000'000}));
    // An unsigned value that fits a signed 64-bit integer stays a number. The largest quint64,
    // 2^64 - 1, does not fit, so it becomes decimal text, which keeps each digit.
    EXPECT_EQ(out["unsigned"], QVariant(qint64{42}));
    EXPECT_EQ(out["huge"], QVariant(QStringLiteral("18446744073709551615")));
    EXPECT_EQ(out["double"], QVariant(0.5));
    // QVariant equality converts between numeric types, so a value left as float would also equal
    // 1.5. Only the type id shows that it was widened to double.
    EXPECT_EQ(out["float"].typeId(), QMetaType::Double);
    EXPECT_EQ(out["float"].toDouble(), 1.5);
    // JSON has no number for NaN, so the value travels as text.
    EXPECT_EQ(out["nan"], QVariant(QStringLiteral("nan")));
    // A list with one kind of element stays a list; the one mixing a number and a string becomes a
    // single string of compact JSON.
    EXPECT_EQ(out["texts"], QVariant(QStringList{"a", "b"}));
    EXPECT_EQ(out["ints"], QVariant(QVariantList{1, 2}));
    EXPECT_EQ(out["mixed"], QVariant(QStringLiteral("[1,\"a\"]")));
    EXPECT_EQ(out["time"], QVariant(QStringLiteral("2026-05-04T03:02:01Z")));
    EXPECT_EQ(out["url"], QVariant(QStringLiteral("https://example.org/x")));
}

// Undoes the fixture's installation. Without one, track still writes to the record, but nothing
// goes to the client or to the transport.
TEST_F(AnalyticsFixture, NothingIsCapturedBeforeInstallationButCallsAreRecorded)
{
    Analytics::uninstall();
    Analytics::clearRecordedEvents();
    Analytics::track(QStringLiteral("scan_completed"));
    // The checks for empty logs mean something only after queued work has had its chance to run.
    settle();
    EXPECT_TRUE(client->captures().empty());
    EXPECT_TRUE(transport->requests().isEmpty());
    ASSERT_EQ(Analytics::recordedEvents().size(), 1u);
    EXPECT_EQ(Analytics::recordedEvents()[0].name, QStringLiteral("scan_completed"));
}

// Compares the whole property map for an anonymous event, so a new baseline key makes this test
// fail. With an account the map gains "tolvane_account_id", and "distinct_id" and "auth_state"
// change their values.
TEST_F(AnalyticsFixture, BaselineHoldsFourteenKeysWithAnAccountAndThirteenWithout)
{
    // "platform" is also a baseline key: the caller's value replaces the baseline one and adds no
    // entry. "engine" is new, so this event has 13 + 1 = 14 properties.
    Analytics::track(QStringLiteral("scan_started"), {{"platform", "web"}, {"engine", "turbo"}});
    ASSERT_TRUE(waitForCaptures(1));
    const QVariantMap anonymous = client->captures()[0].properties;
    const QString device = Analytics::deviceDistinctID();
    const QString installID = anonymous.value("install_id").toString();
    EXPECT_EQ(installID, device) << "the device id seeds an empty secret store";
    // The thirteen anonymous baseline keys and the caller's "engine".
    const QVariantMap expected{
        {"app_slug", "vostrand"},      {"platform", "web"},         {"version", Constants::version()},
        {"app_version", Constants::version()}, {"build", Constants::build()}, {"install_channel", "feed"},
        {"install_id", installID},    {"distinct_id", device},      {"$os", "Linux"},
        {"$app_version", Constants::version()}, {"$lib", "vostrand-linux"}, {"$lib_version", Constants::version()},
        {"auth_state", "anonymous"},  {"engine", "turbo"},
    };
    EXPECT_EQ(anonymous, expected);

    // The context applies to events tracked after it; the first event has already been captured as
    // anonymous.
    Analytics::configureAuthContext(QStringLiteral("ta_42"), QStringLiteral("tok"));
    Analytics::track(QStringLiteral("scan_completed"), {{"platform", "web"}});
    ASSERT_TRUE(waitForCaptures(2));
    const QVariantMap signedIn = client->captures()[1].properties;
    // Again 14, but made up differently: the 13 baseline keys plus the account id, with no
    // "engine" this time and "platform" once more only replaced.
    EXPECT_EQ(signedIn.size(), 14);
    EXPECT_EQ(signedIn.value("distinct_id"), QVariant("ta_42"));
    EXPECT_EQ(signedIn.value("tolvane_account_id"), QVariant("ta_42"));
    EXPECT_EQ(signedIn.value("auth_state"), QVariant("authenticated"));
    EXPECT_EQ(signedIn.value("platform"), QVariant("web"));

    ASSERT_TRUE(waitForRequests(1));
    // The mirror body repeats several baseline values at its top level, next to the nested
    // "properties". The override of "platform" reaches the nested map only, so the two levels
    // differ here.
    const QJsonObject body = lastMirrorBody();
    EXPECT_EQ(body.value("event").toString(), QStringLiteral("scan_completed"));
    EXPECT_EQ(body.value("platform").toString(), QStringLiteral("linux")) << "the caller overrides only inside properties";
    EXPECT_EQ(body.value("properties").toObject().value("platform").toString(), QStringLiteral("web"));
    EXPECT_EQ(body.value("distinct_id").toString(), QStringLiteral("ta_42"));
    EXPECT_EQ(body.value("tolvane_account_id").toString(), QStringLiteral("ta_42"));
    EXPECT_EQ(body.value("install_id").toString(), installID);
    for (const char* key : {"app_slug", "version", "app_version", "install_channel"})
        EXPECT_TRUE(body.value(QLatin1String(key)).isString()) << key;
}

// Tracks the complete mirrored list and then two names outside it. All 23 must be captured, and
// only the 21 listed ones posted.
TEST_F(AnalyticsFixture, EveryMirroredNameAndOnlyThoseArePosted)
{
    // Pins the length of the list, so adding or removing a mirrored name has to be followed by the
    // counts 23 and 21 below.
    ASSERT_EQ(Analytics::mirroredEvents().size(), 21);
    for (const QString& name : Analytics::mirroredEvents())
        Analytics::track(name);
    Analytics::track(QStringLiteral("collector_item_added"));
    Analytics::track(QStringLiteral("$screen"));
    ASSERT_TRUE(waitForCaptures(23));
    // The captures are in, but a surplus post could still be under way; letting it arrive makes
    // the exact count below meaningful.
    settle();
    ASSERT_EQ(transport->requests().size(), 21);
    for (qsizetype i = 0; i < 21; ++i) {
        const platform::HttpRequest& request = transport->requests()[i];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url, QUrl(QStringLiteral("http://127.0.0.1:9/api/app-events")));
        // The posts keep the order of the calls, and each body carries the bare name from the
        // list, without the client's prefix.
        EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value("event").toString(),
                  Analytics::mirroredEvents()[i]);
    }
    EXPECT_EQ(client->capturedNames().last(), QStringLiteral("$screen"));
}

// One mirror setup and its outcome: the service's base address, the token as the caller hands it
// over, whether a post is made, and the expected authorization value.
struct MirrorCase {
    const char* base;
    std::optional<QString> token;
    bool sent;
    const char* authorization; // nullptr: no header
};

// The mirror posts over https to a named host, and over plain http only to a literal loopback
// address, IPv4 or IPv6. The name "localhost" is refused over http, as is an empty address.
// Captures by the client do not depend on this.
TEST_F(AnalyticsFixture, MirrorHeadersAndRefusedAddresses)
{
    // Surrounding whitespace is trimmed from the token, so " tok \n" gives "Bearer tok", and a
    // token of blanks counts as none: the post still goes out, but without credentials.
    const MirrorCase cases[] = {
        {"http://127.0.0.1:9", QStringLiteral(" tok \n"), true, "Bearer tok"},
        {"http://[::1]:9/", QStringLiteral("tok"), true, "Bearer tok"},
        {"https://id.example", QStringLiteral("tok"), true, "Bearer tok"},
        {"http://127.0.0.1:9", QStringLiteral("  "), true, nullptr},
        {"http://127.0.0.1:9", std::nullopt, true, nullptr},
        {"http://id.example", QStringLiteral("tok"), false, nullptr},
        {"http://localhost:9", std::nullopt, false, nullptr},
        {"", std::nullopt, false, nullptr},
    };
    for (const MirrorCase& c : cases) {
        // The base address is part of the environment, so each row needs a new installation.
        Analytics::uninstall();
        install(environment(QUrl(QString::fromLatin1(c.base))));
        Analytics::configureAuthContext(std::nullopt, c.token);
        // The transport and the client outlive the rows, so their logs keep growing and each row
        // is measured against the counts before it.
        const qsizetype before = transport->requests().size();
        const std::size_t captured = client->captures().size();
        Analytics::track(QStringLiteral("app_relaunched"));
        // Holds for refused addresses as well: a refusal stops the mirror post, not the capture.
        ASSERT_TRUE(waitForCaptures(captured + 1)) << c.base;
        settle();
        ASSERT_EQ(transport->requests().size(), before + (c.sent ? 1 : 0)) << c.base;
        if (!c.sent)
            continue;
        const platform::HttpRequest& request = transport->lastRequest();
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
        EXPECT_EQ(request.timeout, std::chrono::milliseconds(60'000));
        // Both headers carry the same trimmed token and come or go together; the second one has no
        // "Bearer" prefix.
        if (c.authorization) {
            EXPECT_EQ(request.header("Authorization"), QByteArray(c.authorization)) << c.base;
            EXPECT_EQ(request.header("X-Tolvane-App-Session"), QByteArray("tok"));
        } else {
            EXPECT_FALSE(request.header("Authorization")) << c.base;
            EXPECT_FALSE(request.header("X-Tolvane-App-Session")) << c.base;
        }
    }
}

// The service refuses a bound session's token without its key's proof: the mirror asks the account for one, for
// this request and token, and sends none without a token.
TEST_F(AnalyticsFixture, MirroredEventsWithTheTokenCarryTheSessionsProof)
{
    // Collects the address, method and token of each request for a proof, to be compared after the
    // loop.
    QList<std::tuple<QUrl, QByteArray, QString>> asked;
    // Set once before the loop, although each round installs anew: the source has to survive
    // uninstall.
    Analytics::setProofSource([&](const QUrl& htu, const QByteArray& htm, const QString& token) {
        asked.append({htu, htm, token});
        return std::optional<QByteArray>("proof-1");
    });
    // The first round has a token and must carry the proof; the second has none and must go out
    // without the header.
    for (const std::optional<QString>& token : {std::optional<QString>(QStringLiteral("tok")), std::optional<QString>()}) {
        // A fresh installation each time: the throttle would drop the repeated event.
        Analytics::uninstall();
        install();
        Analytics::configureAuthContext(std::nullopt, token);
        const std::size_t captured = client->captures().size();
        const qsizetype before = transport->requests().size();
        Analytics::track(QStringLiteral("app_relaunched"));
        ASSERT_TRUE(waitForCaptures(captured + 1));
        settle();
        ASSERT_EQ(transport->requests().size(), before + 1);
        EXPECT_EQ(transport->lastRequest().header("DPoP"),
                  token ? std::optional<QByteArray>("proof-1") : std::nullopt);
    }
    // The source refers to the local list by reference and would outlive it, so it has to be
    // removed before the test returns.
    Analytics::setProofSource({});
    // Two posts but one request for a proof: the round without a token never calls the source. The
    // address asked for is the full one of the post, not just the base.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], std::make_tuple(QUrl("http://127.0.0.1:9/api/app-events"), QByteArray("POST"),
                                        QStringLiteral("tok")));
}

// Scripts a network error for the first post and a status 500 with an unreadable body for the
// second. Neither may lead to another post or disturb the captures.
TEST_F(AnalyticsFixture, FailedOrHangingMirrorRequestsAreDroppedQuietly)
{
    transport->enqueue(platform::TransportError::ofNetwork(1));
    transport->enqueue(testsupport::ScriptedHttpTransport::reply(500, "garbage{"));
    // The two events differ in "reason", and both pass the throttle, so each scripted answer is
    // used.
    for (int i = 0; i < 2; ++i)
        Analytics::track(QStringLiteral("scan_failed"), {{"reason", QString::number(i)}});
    ASSERT_TRUE(waitForRequests(2));
    settle();
    EXPECT_EQ(transport->requests().size(), 2) << "no retry";
    EXPECT_EQ(client->captures().size(), 2u);
}

// An account id is trimmed and must begin with "ta_". The two setters treat a bad id differently:
// identify ignores it, while configureAuthContext replaces the whole context and so clears the old
// id and token.
TEST_F(AnalyticsFixture, AccountContextRules)
{
    Analytics::identify(QStringLiteral("  ta_7 \n"));
    EXPECT_EQ(Analytics::tolvaneAccountID(), QStringLiteral("ta_7"));
    EXPECT_EQ(client->identifiedAs(), QStringLiteral("ta_7"));
    Analytics::identify(QStringLiteral("user_8"));
    EXPECT_EQ(Analytics::tolvaneAccountID(), QStringLiteral("ta_7")) << "a wrong prefix changes nothing";

    Analytics::configureAuthContext(QStringLiteral("ta_9"), QStringLiteral(" t "));
    EXPECT_EQ(Analytics::tolvaneAccountID(), QStringLiteral("ta_9"));
    EXPECT_EQ(Analytics::appSessionToken(), QStringLiteral("t"));
    Analytics::configureAuthContext(QStringLiteral("nope"), std::nullopt);
    EXPECT_FALSE(Analytics::tolvaneAccountID()) << "an invalid id clears the previous one";
    EXPECT_FALSE(Analytics::appSessionToken());

    Analytics::configureAuthContext(QStringLiteral("ta_9"), QStringLiteral("t"));
    // Forgets the account and token here and the identity held by the client, so later events are
    // not tied to the signed-out account.
    Analytics::reset();
    EXPECT_FALSE(Analytics::tolvaneAccountID());
    EXPECT_FALSE(Analytics::appSessionToken());
    EXPECT_TRUE(client->calls().contains("reset"));
    EXPECT_TRUE(client->identifiedAs().isEmpty());
}

// A stored device id is reused only if it is text starting with "dev_"; anything else is replaced
// by a new id, which is written back.
TEST_F(AnalyticsFixture, DeviceIdKeepsOnlyADevPrefixedText)
{
    // The invalid QVariant stands for a missing key. The number and the boolean show that the type
    // matters as well as the prefix.
    const QVariant stored[] = {QVariant(), QVariant(QStringLiteral("abc")), QVariant(42), QVariant(true),
                               QVariant(QStringLiteral("dev_x"))};
    for (const QVariant& value : stored) {
        if (value.isValid())
            settings->setValue(SettingsKeys::analyticsDistinctID, value);
        else
            settings->remove(SettingsKeys::analyticsDistinctID);
        const QString id = Analytics::deviceDistinctID();
        EXPECT_TRUE(id.startsWith("dev_")) << value.toString().toStdString();
        // A new id has 40 characters, 4 for "dev_" and 36 for the rest. The short "dev_x" is kept,
        // so the length of a stored id is not checked.
        if (value == QVariant(QStringLiteral("dev_x")))
            EXPECT_EQ(id, QStringLiteral("dev_x"));
        else
            EXPECT_EQ(id.size(), 40);
        // The new id must be saved at once, or the second call would make another one and the
        // device would change its identity.
        EXPECT_EQ(settings->value(SettingsKeys::analyticsDistinctID), QVariant(id));
        EXPECT_EQ(Analytics::deviceDistinctID(), id);
    }
}

// The opt-out is kept in the settings and takes effect straight away in both directions; setup on
// its own does not override it.
TEST_F(AnalyticsFixture, SetupStartsTheClientUnlessOptedOut)
{
    Analytics::setup();
    EXPECT_TRUE(client->isStarted());
    EXPECT_EQ(client->configuration().projectKey, QStringLiteral("local"));
    EXPECT_TRUE(client->configuration().captureApplicationLifecycleEvents);
    EXPECT_EQ(client->configuration().anonymousID, Analytics::deviceDistinctID());

    Analytics::setOptedOut(true);
    EXPECT_FALSE(client->isStarted());
    EXPECT_EQ(settings->value(SettingsKeys::analyticsOptOut), QVariant(true));
    // Empties the call log, so that the check below sees only what setup does while opted out,
    // which must be nothing at all.
    client->clear();
    Analytics::setup();
    EXPECT_TRUE(client->calls().isEmpty());

    // Opting in starts the client without another call to setup.
    Analytics::setOptedOut(false);
    EXPECT_TRUE(client->isStarted());
    EXPECT_EQ(settings->value(SettingsKeys::analyticsOptOut), QVariant(false));
}

// Being opted out is checked before the throttle, so suppressed events use up none of its budget.
TEST_F(AnalyticsFixture, OptedOutCapturesNothingPostsNothingAndLeavesTheThrottleAlone)
{
    Analytics::uninstall();
    auto e = environment();
    // One token that is never refilled: a single opted-out event that reached the throttle would
    // make the later wait for a capture fail.
    e.throttle.budgetMax = 1;
    e.throttle.budgetRefill = 0;
    install(std::move(e));
    Analytics::setOptedOut(true);
    for (int i = 0; i < 3; ++i)
        Analytics::track(QStringLiteral("scan_completed"), {{"source", QString::number(i)}});
    Analytics::identify(QStringLiteral("ta_1"));
    settle();
    EXPECT_TRUE(client->captures().empty());
    EXPECT_TRUE(transport->requests().isEmpty());
    EXPECT_EQ(client->identifiedAs(), QString()) << "identify only stores the id";
    EXPECT_EQ(Analytics::tolvaneAccountID(), QStringLiteral("ta_1"));

    Analytics::setOptedOut(false);
    Analytics::track(QStringLiteral("scan_completed"), {{"source", "x"}});
    ASSERT_TRUE(waitForCaptures(1)) << "the one token is still there";
    // Another "source" than the event before, so it is the spent budget that holds it back and not
    // its being a repeat.
    Analytics::track(QStringLiteral("scan_completed"), {{"source", "y"}});
    settle();
    EXPECT_EQ(client->captures().size(), 1u) << "the throttle is consulted once opted in";
}

// The opt-out must also reach events already accepted by track but still queued for the install
// id.
TEST_F(AnalyticsFixture, OptingOutDropsEventsWaitingForTheInstallId)
{
    Analytics::track(QStringLiteral("scan_completed"));
    // Called before any queued work runs; had the test settled first, the event would already have
    // been captured.
    Analytics::setOptedOut(true);
    settle();
    EXPECT_TRUE(client->captures().empty());
    EXPECT_TRUE(transport->requests().isEmpty());
}

// The secret store may only be used from a worker outside both the GUI thread and the thread pool.
// Events tracked meanwhile are queued and released in order once the id is there.
TEST_F(AnalyticsFixture, EventsWaitForTheInstallIdInOrderAndNoSecretStoreCallRunsOnTheGuiThreadOrThePool)
{
    storage->setData("install-1", tolvane::TolvaneInstallMetrics::Keys::installID);
    // Zeroed after the setData above, which this thread made itself, so that the counters cover
    // only calls made by Analytics.
    storage->guiThreadCalls = 0;
    storage->poolThreadCalls = 0;
    storage->calls = 0;
    for (int i = 0; i < 3; ++i)
        Analytics::track(QStringLiteral("step_%1").arg(i));
    EXPECT_TRUE(client->captures().empty()) << "nothing is captured before the worker answers";
    ASSERT_TRUE(waitForCaptures(3));
    EXPECT_EQ(client->capturedNames(), QStringList({"vostrand_step_0", "vostrand_step_1", "vostrand_step_2"}));
    // The id already in the store is used; the device id serves as seed only for an empty store.
    EXPECT_EQ(client->captures()[2].properties.value("install_id"), QVariant("install-1"));

    // This check uses the store too, so its calls come under the same thread rule. It adds the
    // fourth capture.
    Analytics::emitAppFirstOpenedIfNeeded();
    ASSERT_TRUE(waitForCaptures(4));
    settle();
    // Without this, the two zeros below would also hold if the store had never been used.
    EXPECT_GT(storage->calls.load(), 0);
    EXPECT_EQ(storage->guiThreadCalls.load(), 0);
    EXPECT_EQ(storage->poolThreadCalls.load(), 0);
}

// At launch the application reads the install id before analytics starts: events wait for that read, carry its
// id, and the device id never seeds the secret store.
TEST_F(AnalyticsFixture, TheInstallIdReadAtLaunchIsUsedAndNothingIsSeeded)
{
    Analytics::uninstall();
    QPromise<QString> launchRead;
    // Marks the promise as running, so its future stays unfinished until finish is called below
    // and the events have something to wait for.
    launchRead.start();
    auto e = environment();
    e.installID = launchRead.future();
    install(std::move(e));
    storage->calls = 0;

    Analytics::track(QStringLiteral("app_relaunched"));
    Analytics::track(QStringLiteral("scan_started"));
    settle();
    EXPECT_TRUE(client->captures().empty()) << "events wait for the launch's read";
    EXPECT_TRUE(transport->requests().isEmpty());

    launchRead.addResult(QStringLiteral("0f0e7a52-3c1d-4c55-9f62-4a8d2b1c7e90"));
    launchRead.finish();
    ASSERT_TRUE(waitForCaptures(2));
    EXPECT_EQ(client->capturedNames(), QStringList({"vostrand_app_relaunched", "vostrand_scan_started"}));
    for (const auto& capture : client->captures())
        EXPECT_EQ(capture.properties.value("install_id"), QVariant("0f0e7a52-3c1d-4c55-9f62-4a8d2b1c7e90"));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(lastMirrorBody().value("install_id").toString(), QStringLiteral("0f0e7a52-3c1d-4c55-9f62-4a8d2b1c7e90"));
    settle();
    EXPECT_EQ(storage->calls.load(), 0) << "no seed and no second read";
    EXPECT_FALSE(storage->getData(tolvane::TolvaneInstallMetrics::Keys::installID).has_value());
}

// A call from another thread does not touch the record or the client there; it only posts the work
// to the GUI thread.
TEST_F(AnalyticsFixture, TrackFromAnotherThreadIsPostedToTheGuiThread)
{
    Analytics::clearRecordedEvents();
    std::thread worker([] { Analytics::track(QStringLiteral("scan_turbo_completed"), {{"file_count", 1}}); });
    worker.join();
    // The worker has ended, yet nothing is recorded, since this thread has not run its event loop
    // since. The wait below does so and lets the posted call through.
    EXPECT_TRUE(Analytics::recordedEvents().empty());
    ASSERT_TRUE(waitForCaptures(1));
    EXPECT_EQ(client->captures()[0].event, QStringLiteral("vostrand_scan_turbo_completed"));
    ASSERT_EQ(Analytics::recordedEvents().size(), 1u);
}

// The first three fields set the scene: a first-open time in the settings, a flag in the secret
// store, and whether that store accepts writes. The last two say whether the event is sent and
// whether the flag exists afterwards.
struct FirstOpenCase {
    bool timeStored;
    bool flagStored;
    bool writeOk;
    bool tracked;
    bool flagAfter;
};

// Goes through the eight combinations. The event is sent only if neither mark exists and the flag
// could be written; after a refused write it is withheld, since nothing in the store would stop it
// from being sent again. The flag afterwards equals flagStored or writeOk: a known time without a
// flag gets the flag written but sends no event.
TEST_F(AnalyticsFixture, FirstOpen)
{
    const FirstOpenCase cases[] = {
        {false, false, true, true, true},   {false, false, false, false, false},
        {false, true, true, false, true},   {false, true, false, false, true},
        {true, false, true, false, true},   {true, false, false, false, false},
        {true, true, true, false, true},    {true, true, false, false, true},
    };
    using Keys = tolvane::TolvaneInstallMetrics::Keys;
    for (const FirstOpenCase& c : cases) {
        // Names the row in failure messages by its inputs, for example "010" for no time, flag
        // stored, writes refused.
        const std::string label = std::to_string(c.timeStored) + std::to_string(c.flagStored)
                                  + std::to_string(c.writeOk);
        Analytics::uninstall();
        storage = std::make_shared<coretest::ThreadCheckingStorage>();
        storage->setData("install-1", Keys::installID);
        if (c.flagStored)
            storage->setData("1", Keys::firstOpenFired);
        // Set only after the install id and the flag are seeded, because those are writes to the
        // same storage.
        storage->refuseWrites = !c.writeOk;
        if (c.timeStored)
            settings->setValue(SettingsKeys::installFirstOpenedAt, QStringLiteral("2025-01-01T00:00:00Z"));
        else
            settings->remove(SettingsKeys::installFirstOpenedAt);
        // The client is shared by the rows. Clearing it keeps the count to this row and makes
        // captures()[0] the first-open event.
        client->clear();
        install();

        // Two calls before the first has been answered and one after it: neither a check still
        // under way nor a finished one may let a second event out.
        Analytics::emitAppFirstOpenedIfNeeded();
        Analytics::emitAppFirstOpenedIfNeeded();
        settle();
        Analytics::emitAppFirstOpenedIfNeeded();
        settle();
        EXPECT_EQ(client->capturedNames().count("vostrand_app_first_opened"), c.tracked ? 1 : 0) << label;
        EXPECT_EQ(storage->getData(Keys::firstOpenFired).has_value(), c.flagAfter) << label;
        if (c.tracked) {
            const QVariantMap p = client->captures()[0].properties;
            EXPECT_EQ(p.value("first_opened_at"), QVariant(QStringLiteral("2026-01-01T00:00:00Z")));
            EXPECT_TRUE(p.value("os_version").toString().startsWith("Linux ")) << label;
            // The time sent with the event is also saved, so the settings alone can tell a later
            // launch that the first open is over.
            EXPECT_EQ(settings->value(SettingsKeys::installFirstOpenedAt), QVariant("2026-01-01T00:00:00Z"));
        } else if (!c.timeStored) {
            // An event that was not sent must leave no time behind, whether the write was refused
            // or the flag was already there.
            EXPECT_FALSE(settings->contains(SettingsKeys::installFirstOpenedAt)) << label;
        }
    }
}

} // namespace
