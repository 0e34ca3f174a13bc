/*
 * Exercises the endpoints that take in reported data (analytics, error batches, mirrored app
 * events, marketing contacts) and the small public reads such as region, update feed and
 * discovery. The static builders return bodies the service accepts; tests spoil one field at a
 * time and check the status. Row counts read straight from the store then show what was kept,
 * whatever the response said. Every test gets its own fixture and folder, so counts start at zero.
 * Options reach the core only when it is built, so tests that change them restart it.
 */
#include "IdentityFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QUuid>

namespace {

using namespace identitytest;

class IngestTest : public IdentityFixture {
protected:
    static QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    // The caller picks the id because storage is once per uuid: the same id again makes a retry, a
    // fresh one a new event.
    static QJsonObject analyticsEvent(const QString& id)
    {
        return {{"uuid", id},
                {"event", "vostrand_scan_completed"},
                {"distinct_id", "dev_1"},
                {"timestamp", "2026-01-01T00:00:00.000Z"},
                {"properties", QJsonObject{{"platform", "linux"}}}};
    }

    // Leaves out top_frames, frame_digest and breadcrumbs, which are optional; the error batch
    // test adds them to one event and sends both forms together.
    static QJsonObject errorEvent(const QString& id)
    {
        return {{"client_event_id", id},      {"severity", "warn"},
                {"category", "scan"},         {"fingerprint", "0123456789abcdef"},
                {"message_template", "x"},    {"count", 2},
                {"first_seen", "2026-01-01T00:00:00.000Z"},
                {"last_seen", "2026-01-01T00:01:00.000Z"},
                {"signed_in", false},         {"online", true}};
    }

    // Draws a new batch_id on every call, so a retry has to send the same object again rather than
    // build another.
    static QJsonObject errorBatch(const QJsonArray& events)
    {
        return {{"schema_version", 1},    {"batch_id", uuid()},       {"daily_token", "00112233aabbccdd"},
                {"app_slug", "vostrand"}, {"platform", "linux"},     {"app_version", "2.1.6"},
                {"os_version", "6.1.0"},  {"events", events}};
    }

    // Carries no id of its own, so posting the same body twice stores two rows.
    static QJsonObject mirrorBody()
    {
        return {{"event", "scan_completed"}, {"app_slug", "vostrand"},  {"platform", "linux"},
                {"version", "2.1.6"},       {"app_version", "2.1.6"}, {"install_channel", "feed"},
                {"install_id", "dev_1"},    {"distinct_id", "dev_1"}, {"properties", QJsonObject{}}};
    }
};

TEST_F(IngestTest, AnalyticsKeepsEachUuidOnceAndChecksTheWholeBatchFirst)
{
    const QString a = uuid(), b = uuid();
    const auto first = post("/api/analytics", {{"project_key", "local"}, {"events", QJsonArray{analyticsEvent(a), analyticsEvent(b)}}});
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    EXPECT_EQ(json(first).value("accepted").toInt(), 2);
    // A retry gets the same 200 as a first delivery; only the row count, still 2, shows that
    // nothing was added.
    EXPECT_EQ(post("/api/analytics", {{"project_key", "local"}, {"events", QJsonArray{analyticsEvent(a)}}}).status, 200);
    EXPECT_EQ(store->scalar("SELECT count(*) FROM analytics_events").toInt(), 2) << "a retried uuid is kept once";

    QJsonObject badTime = analyticsEvent(uuid());
    // A date without a time of day is not accepted as a timestamp.
    badTime["timestamp"] = "2026-01-01";
    // The good event stands first on purpose of the check: storing events one by one before
    // reaching the bad one would leave 3 rows.
    const auto refused = post("/api/analytics", {{"project_key", "local"}, {"events", QJsonArray{analyticsEvent(uuid()), badTime}}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(store->scalar("SELECT count(*) FROM analytics_events").toInt(), 2) << "nothing of a bad batch is stored";
    // The event list is empty too, yet the error reported is the one about the key.
    EXPECT_EQ(errorOf(post("/api/analytics", {{"project_key", "other"}, {"events", QJsonArray{}}})), "invalid_project_key");
    // The padding alone is 1024 * 1024 = 1048576 bytes, so the JSON around it takes the body past
    // 1 MiB. Key and JSON are valid, which leaves the size as the reason for 413.
    const QByteArray huge = R"({"project_key":"local","events":[],"pad":")" + QByteArray(1024 * 1024, 'x') + "\"}";
    EXPECT_EQ(call("POST", "/api/analytics", {{"Content-Type", "application/json"}}, huge)->status, 413);
}

TEST_F(IngestTest, ErrorBatchesAreAcceptedWith202AndRetriesStoredOnce)
{
    const QString id = uuid();
    QJsonObject full = errorEvent(uuid());
    full["top_frames"] = QJsonArray{"a", "b"};
    full["frame_digest"] = "0123456789ab";
    full["breadcrumbs"] = QJsonArray{QJsonObject{{"ts", "t"}, {"level", "info"}, {"category", "c"}, {"msg", "m"}}};
    // Two events posted twice would make 4 rows if retries were stored; the count of 2 shows that
    // they are not.
    const QJsonObject batch = errorBatch({errorEvent(id), full});
    EXPECT_EQ(post("/api/error-events", batch).status, 202);
    EXPECT_EQ(post("/api/error-events", batch).status, 202);
    EXPECT_EQ(store->scalar("SELECT count(*) FROM error_events").toInt(), 2);

    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> spoil;
    };
    // Every entry breaks one rule of an otherwise valid batch, so a wrong status points at that
    // rule through the case name.
    const Case cases[] = {
        {"schema 2", [](QJsonObject& b) { b["schema_version"] = 2; }},
        {"no events", [](QJsonObject& b) { b["events"] = QJsonArray{}; }},
        {"daily token", [](QJsonObject& b) { b["daily_token"] = "XYZ"; }},
        {"fingerprint", [](QJsonObject& b) {
             QJsonObject e = errorEvent(uuid());
             e["fingerprint"] = "short";
             b["events"] = QJsonArray{e};
         }},
        {"count 0", [](QJsonObject& b) {
             QJsonObject e = errorEvent(uuid());
             e["count"] = 0;
             b["events"] = QJsonArray{e};
         }},
        {"four frames", [](QJsonObject& b) {
             // Two frames passed in the full event above; four are too many.
             QJsonObject e = errorEvent(uuid());
             e["top_frames"] = QJsonArray{"a", "b", "c", "d"};
             b["events"] = QJsonArray{e};
         }},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so one case's damage does not reach the next and no id has
        // been seen before.
        QJsonObject spoiled = errorBatch({errorEvent(uuid())});
        c.spoil(spoiled);
        EXPECT_EQ(post("/api/error-events", spoiled).status, 400) << c.name;
    }
    // 262145 is 256 * 1024 + 1, one byte over 256 KiB. Blanks alone are not valid JSON, so 413
    // rather than 400 shows that size is judged before content.
    const QByteArray oversized = QByteArray(262145, ' ');
    EXPECT_EQ(call("POST", "/api/error-events", {{"Content-Type", "application/json"}}, oversized)->status, 413);
}

TEST_F(IngestTest, MirroredEventsTakeAnOptionalBearerWithTheBoundKeysProof)
{
    // Without a bearer the event is still taken, but with no account attached.
    EXPECT_EQ(post("/api/app-events", mirrorBody()).status, 200);
    const QJsonObject session = signIn(true);
    const QByteArray tas = session.value("tas").toString().toLatin1();
    // A signed-in request carries the same token twice, here and in Authorization.
    const identity::HeaderList appSession {{"X-Tolvane-App-Session", tas}};
    EXPECT_EQ(post("/api/app-events", mirrorBody(), bearer(session) + appSession).status, 401)
        << "the bearer alone does not do for a bound session";
    // The proof is made for this method and path and includes the token, which is what the bound
    // session needs on top of the bearer.
    EXPECT_EQ(post("/api/app-events", mirrorBody(),
                   bearer(session) + appSession + proofFor("POST", "/api/app-events", tas))
                  .status,
              200);
    // An unknown token is refused in either header; the request does not fall back to being
    // anonymous.
    EXPECT_EQ(post("/api/app-events", mirrorBody(), {{"Authorization", "Bearer tas_forged"}}).status, 401);
    EXPECT_EQ(post("/api/app-events", mirrorBody(), {{"X-Tolvane-App-Session", "tas_forged"}}).status, 401);
    QJsonObject noProperties = mirrorBody();
    // An empty properties object is fine, as mirrorBody() shows, but the field itself must be
    // there.
    noProperties.remove("properties");
    EXPECT_EQ(post("/api/app-events", noProperties).status, 400);
    // Of the six posts only the anonymous one and the one with a proof were accepted, hence 2
    // rows, and only the latter bears the account id.
    EXPECT_EQ(store->scalar("SELECT count(*) FROM app_events").toInt(), 2);
    EXPECT_EQ(store->scalar("SELECT count(*) FROM app_events WHERE account_id = ?", {core->accountId()}).toInt(), 1);
}

TEST_F(IngestTest, MirroredEventsAreListedInTheOrderTheyArrived)
{
    identity::ServiceOptions listing;
    listing.listMirroredEvents = true;
    restart(listing);
    // Asks the service afresh on each call, so the same lambda serves before and after the posts.
    const auto listed = [this] { return json(*call("GET", "/api/app-events")).value("events").toArray(); };
    EXPECT_TRUE(listed().isEmpty());

    QJsonObject relaunched = mirrorBody();
    // Event name and install id differ from mirrorBody(), so the two entries can be told apart and
    // their order checked.
    relaunched["event"] = "app_relaunched";
    relaunched["install_id"] = "5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60";
    ASSERT_EQ(post("/api/app-events", relaunched).status, 200);
    ASSERT_EQ(post("/api/app-events", mirrorBody()).status, 200);
    QJsonObject refused = mirrorBody();
    refused.remove("distinct_id");
    ASSERT_EQ(post("/api/app-events", refused).status, 400);

    const QJsonArray events = listed();
    ASSERT_EQ(events.size(), 2) << "a refused event is not listed";
    // Compares the whole object: an entry holds exactly these three fields, and others that were
    // posted, such as platform and version, are not listed.
    EXPECT_EQ(events[0].toObject(), (QJsonObject{{"event", "app_relaunched"},
                                                 {"install_id", "5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60"},
                                                 {"distinct_id", "dev_1"}}));
    EXPECT_EQ(events[1].toObject().value("event").toString(), QStringLiteral("scan_completed"));
}

TEST_F(IngestTest, MarketingCaptureChecksTheConsentMethod)
{
    const QJsonObject capture{{"email", "a@example.org"},       {"list_slug", "vostrand_marketing"},
                              {"app_slug", "vostrand"},         {"source_type", "signup"},
                              {"consent_method", "default_checked"},
                              {"consent_text", "Send me app updates & offers from Tolvane Studios"},
                              {"consent_version", "v1-2026-06"}};
    // The unchanged body has to pass first; otherwise the two refusals below could come from some
    // other field.
    EXPECT_EQ(post("/api/v1/contacts/capture", capture).status, 200);
    QJsonObject other = capture;
    other["consent_method"] = "implied";
    EXPECT_EQ(post("/api/v1/contacts/capture", other).status, 400);
    QJsonObject untrimmed = capture;
    // A leading blank makes the address invalid; the service does not trim it. Only the first of
    // the three posts is stored.
    untrimmed["email"] = " a@example.org";
    EXPECT_EQ(post("/api/v1/contacts/capture", untrimmed).status, 400);
    EXPECT_EQ(store->scalar("SELECT count(*) FROM contact_captures").toInt(), 1);
}

TEST_F(IngestTest, RegionFeedHealthAndDiscovery)
{
    EXPECT_FALSE(json(*call("GET", "/api/geo")).value("eu").toBool());
    identity::ServiceOptions eu;
    eu.eu = true;
    // The same folder is reopened, so only the option can account for the changed region.
    restart(eu);
    EXPECT_TRUE(json(*call("GET", "/api/geo")).value("eu").toBool());

    const auto feed = call("GET", "/update-feed.xml");
    ASSERT_EQ(feed->status, 200);
    EXPECT_TRUE(feed->body.contains("urn:vostrand:update-feed:1"));
    // The version is joined in as an adjacent string literal, so the macro has to expand to a
    // quoted string.
    EXPECT_TRUE(feed->body.contains("<vostrand:version>" VOSTRAND_PROJECT_VERSION "</vostrand:version>"));
    QFile edited(folder() + "/update-feed.xml");
    ASSERT_TRUE(edited.open(QIODevice::WriteOnly | QIODevice::Truncate));
    edited.write("<rss version=\"2.0\"/>");
    // Closing flushes the buffered text to disk before the service starts again and reads the
    // folder.
    edited.close();
    // Back to default options. The start must leave an existing feed file alone, or the edit would
    // be overwritten.
    restart();
    EXPECT_EQ(call("GET", "/update-feed.xml")->body, "<rss version=\"2.0\"/>") << "an edited feed is kept";

    EXPECT_EQ(json(*call("GET", "/healthz")).value("service").toString(), "vostrand-identity");
    const QJsonObject discovery = json(*call("GET", "/.well-known/openid-configuration"));
    // The issuer is the origin that start() set on the core, and the endpoint is built on it.
    EXPECT_EQ(discovery.value("issuer").toString(), kOrigin);
    EXPECT_EQ(discovery.value("authorization_endpoint").toString(), kOrigin + "/authorize");
    EXPECT_TRUE(discovery.value("authorization_response_iss_parameter_supported").toBool());
    // Compares the complete list, so offering a further method such as plain would fail here.
    EXPECT_EQ(discovery.value("code_challenge_methods_supported").toArray(), QJsonArray{"S256"});
}

} // namespace
