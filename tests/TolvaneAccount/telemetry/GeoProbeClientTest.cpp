/*
 * Tests the request that asks a service whether the user is in the EU and caches the answer in the
 * consent object. A scripted transport supplies the reply and records the request, so the tests
 * see both ends: what was sent and what was stored. The probe returns true only for an EU answer,
 * so false covers a non-EU answer as well as a failure; only the cached value tells them apart.
 */
#include "Platform/MemoryKeyValueStore.h"
#include "Platform/TransportError.h"
#include "Platform/UrlJoin.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"
#include "TolvaneAccount/telemetry/GeoProbeClient.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TaskWait.h"

#include <QNetworkReply>

#include <gtest/gtest.h>

using tolvane::GeoProbeClient;
using testsupport::ScriptedHttpTransport;

namespace {

struct ProbeFixture {
    std::shared_ptr<platform::MemoryKeyValueStore> store = std::make_shared<platform::MemoryKeyValueStore>();
    tolvane::ErrorTelemetryConsent consent {store};
    ScriptedHttpTransport transport;

    // Blocks until the probe's task has finished, so the cache and the recorded requests can be
    // checked right afterwards.
    bool probe(const QString& base = QStringLiteral("http://127.0.0.1:9"))
    {
        return testsupport::waitFor(GeoProbeClient::probe(transport, QUrl(base), consent));
    }
};

} // namespace

// A reply without a usable answer leaves the earlier one in place. The HTTP status plays no part:
// the 503 row carries a boolean and overwrites true with false.
TEST(GeoProbeClientTest, RepliesStoreAnAnswerOnlyWhenTheyCarryABooleanEu)
{
    using platform::TransportError;
    struct Case {
        const char* name;
        std::variant<platform::HttpReply, TransportError> answer;
        bool result;
        std::optional<bool> stored; // with an earlier answer of true in the cache
    };
    // Well-formed JSON with a proper boolean, but at over 200 KiB it exceeds the 64 KiB reply
    // limit. Its false must not replace the cached true.
    const QByteArray huge = R"({"eu":false,"pad":")" + QByteArray(200 * 1024, 'x') + R"("})";
    const Case cases[] = {
        {"eu true", ScriptedHttpTransport::json(200, R"({"eu":true})"), true, true},
        {"eu false", ScriptedHttpTransport::json(200, R"({"eu":false,"country":"CH"})"), false, false},
        {"error status", ScriptedHttpTransport::json(503, R"({"eu":false})"), false, false},
        {"empty object", ScriptedHttpTransport::json(200, "{}"), false, true},
        {"text value", ScriptedHttpTransport::json(200, R"({"eu":"yes"})"), false, true},
        {"null", ScriptedHttpTransport::json(200, R"({"eu":null})"), false, true},
        {"array", ScriptedHttpTransport::json(200, R"([{"eu":false}])"), false, true},
        {"html", ScriptedHttpTransport::reply(200, "<html><body>eu</body></html>"), false, true},
        {"huge", ScriptedHttpTransport::json(200, huge), false, true},
        {"refused", TransportError::ofNetwork(QNetworkReply::ConnectionRefusedError), false, true},
        {"hanging", TransportError::ofTransport(TransportError::timedOut), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeFixture f;
        // Starting from true makes both mistakes visible: storing a false that should be ignored,
        // and clearing the cache on failure.
        f.consent.storeRegionAnswer(true);
        // The visit hands enqueue the reply or the error as its own type instead of the variant.
        std::visit([&](const auto& answer) { f.transport.enqueue(answer); }, c.answer);
        EXPECT_EQ(f.probe(), c.result);
        EXPECT_EQ(f.consent.cachedIsEU(), c.stored);
        EXPECT_EQ(GeoProbeClient::cachedIsEU(f.consent), c.stored);
        // Exactly one request also means that a failed probe is not repeated. The assertion stops
        // the test before lastRequest is read without a request.
        ASSERT_EQ(f.transport.requests().size(), 1);
        const platform::HttpRequest& request = f.transport.lastRequest();
        EXPECT_EQ(request.method, "GET");
        // The request carries no body and no headers of its own, so the probe sends nothing about
        // the user or the install beyond the connection itself.
        EXPECT_TRUE(request.body.isEmpty());
        EXPECT_TRUE(request.headers.empty());
        EXPECT_LE(request.timeout, std::chrono::seconds(60)) << "a hanging service ends the probe";
        EXPECT_EQ(request.maxReplyBytes, 64 * 1024);
    }
}

TEST(GeoProbeClientTest, ParsesOnlyAnObjectWithABooleanEu)
{
    EXPECT_EQ(GeoProbeClient::parseAnswer(R"({"eu":true})"), true);
    // An empty body counts as no answer, not as false.
    EXPECT_EQ(GeoProbeClient::parseAnswer(""), std::nullopt);
    EXPECT_EQ(GeoProbeClient::userDefaultsKey(), u"tolvane.error_telemetry_eu_region");
}

TEST(GeoProbeClientTest, TheServicePathIsJoinedToAnyBaseAndAnEmptyBaseAsksNothing)
{
    // A trailing slash must not double, and a base path must survive. Ordinary relative URL
    // resolution would drop "v1" from the last base, because no slash follows it.
    const std::pair<const char*, const char*> bases[] = {
        {"http://127.0.0.1:9", "http://127.0.0.1:9/api/geo"},
        {"http://127.0.0.1:9/", "http://127.0.0.1:9/api/geo"},
        {"http://127.0.0.1:9/v1/", "http://127.0.0.1:9/v1/api/geo"},
        {"https://svc.example/v1", "https://svc.example/v1/api/geo"},
    };
    for (const auto& [base, expected] : bases) {
        ProbeFixture f;
        f.transport.enqueue(ScriptedHttpTransport::json(200, R"({"eu":false})"));
        EXPECT_FALSE(f.probe(QString::fromLatin1(base)));
        ASSERT_EQ(f.transport.requests().size(), 1);
        EXPECT_EQ(f.transport.lastRequest().url.toString(), QString::fromLatin1(expected));
        // The same joining rule is checked with a second service path, its expected URL derived by
        // swapping the path's tail.
        EXPECT_EQ(platform::joinUrl(QUrl(QString::fromLatin1(base)), u"api/error-events").toString(),
                  QString::fromLatin1(expected).replace(QStringLiteral("api/geo"), QStringLiteral("api/error-events")));
    }
    ProbeFixture off;
    EXPECT_FALSE(off.probe(QString()));
    EXPECT_TRUE(off.transport.requests().isEmpty());
    // With no base nothing is stored either, so the region stays unknown instead of becoming "not
    // EU".
    EXPECT_EQ(off.consent.cachedIsEU(), std::nullopt);
}
