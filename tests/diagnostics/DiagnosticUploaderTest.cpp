/*
 * Drives DiagnosticUploader from call to answer and checks the request it sends, how it reads the
 * reply and when it refuses to send at all. A scripted transport hands out queued replies in order
 * and records the requests; the last two tests use real connections to a loopback server instead.
 * The Uploader helper fixes the time, token and multipart boundary, so requests can be compared as
 * exact text, and turns a code or an error into one string. Replies are queued before the upload
 * that takes them.
 */
#include "Platform/NetworkHttpTransport.h"
#include "Platform/IsoTimestamp.h"
#include "Vostrand/diagnostics/DiagnosticError.h"
#include "Vostrand/diagnostics/DiagnosticUploader.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TaskWait.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace vostrand;
using testsupport::ScriptedHttpTransport;

namespace {

// The fixed time becomes the number in the archive's file name: 2026-12-14T10:00:00Z is 1797242400
// seconds after the Unix epoch.
DiagnosticReport::Sources fixedSources()
{
    DiagnosticReport::Sources s;
    s.version = QStringLiteral("2.1.6");
    s.osVersion = QStringLiteral("Linux 6.1.0");
    s.now = *IsoTimestamp::parse("2026-12-14T10:00:00.000Z");
    return s;
}

// Keeps the uploader together with what its callbacks refer to. The warn callback holds a pointer
// to this object, so it must stay where it was built; warnings is declared before uploader so that
// the list is created first and destroyed after it.
struct Uploader {
    std::shared_ptr<platform::HttpTransport> transport;
    QStringList warnings;
    DiagnosticUploader uploader;

    explicit Uploader(std::shared_ptr<platform::HttpTransport> t,
                      QUrl url = QUrl(QStringLiteral("https://id.example/diagnostics")))
        : transport(t), uploader({t, url, fixedSources, [this](const QString& w) { warnings << w; },
                                  [] { return QByteArray("Boundary-FIXED"); }})
    {
        uploader.setSessionTokenSource([] { return QStringLiteral("tas_secret"); });
    }

    // The outcome as one text: the code, or the error's description.
    QString outcome()
    {
        // Both error types become text, so a test can compare a refusal like a code. Any other
        // exception passes through and fails the test.
        try {
            return QStringLiteral("code ") + testsupport::waitFor(uploader.uploadManual());
        } catch (const DiagnosticError& e) {
            return e.description();
        } catch (const platform::TransportError& e) {
            return QStringLiteral("transport ") + e.domain() + u' ' + QString::number(e.code());
        }
    }
};

} // namespace

TEST(DiagnosticUploader, MultipartBodyByteForByte)
{
    // A delimiter is the boundary with two hyphens in front, and the closing one has two more
    // behind. The CRLF before a delimiter belongs to the delimiter and not to the blob, so "ZIP"
    // stays three bytes long.
    const QByteArray body = DiagnosticUploader::multipartBody(
        "Boundary-B", QJsonObject{{QStringLiteral("kind"), QStringLiteral("manual")}}, "ZIP", "vostrand-linux-1.zip");
    EXPECT_EQ(body, "--Boundary-B\r\n"
                    "Content-Disposition: form-data; name=\"metadata\"\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                    "{\"kind\":\"manual\"}\r\n"
                    "--Boundary-B\r\n"
                    "Content-Disposition: form-data; name=\"blob\"; filename=\"vostrand-linux-1.zip\"\r\n"
                    "Content-Type: application/zip\r\n\r\n"
                    "ZIP\r\n"
                    "--Boundary-B--\r\n");
}

TEST(DiagnosticUploader, SendsOneAuthorisedMultipartPost)
{
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"VX-42"})"));
    Uploader u(transport);
    EXPECT_EQ(u.outcome(), "code VX-42");
    const platform::HttpRequest& request = transport->lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, QUrl("https://id.example/diagnostics"));
    EXPECT_EQ(request.header("Authorization"), "Bearer tas_secret");
    EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=Boundary-FIXED");
    EXPECT_EQ(request.headers.size(), 2);
    EXPECT_TRUE(request.body.contains("filename=\"vostrand-linux-1797242400.zip\""));
    EXPECT_TRUE(request.body.endsWith("\r\n--Boundary-FIXED--\r\n"));
    EXPECT_FALSE(u.uploader.isUploading());
}

// A session bound to a key needs that key's proof on the upload too; the proof names this request and token.
TEST(DiagnosticUploader, ABoundSessionsUploadCarriesItsProof)
{
    auto transport = std::make_shared<ScriptedHttpTransport>();
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"VX-43"})"));
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"VX-44"})"));
    Uploader u(transport);
    // Records what the proof source is asked for: it must get the same URL, method and token that
    // the upload uses, or the proof would not match the request.
    QList<std::tuple<QUrl, QByteArray, QString>> asked;
    u.uploader.setProofSource([&](const QUrl& htu, const QByteArray& htm, const QString& token) {
        asked.append({htu, htm, token});
        return std::optional<QByteArray>("proof-1");
    });
    EXPECT_EQ(u.outcome(), "code VX-43");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], std::make_tuple(QUrl("https://id.example/diagnostics"), QByteArray("POST"),
                                        QStringLiteral("tas_secret")));
    EXPECT_EQ(transport->lastRequest().header("DPoP"), "proof-1");

    u.uploader.setProofSource([](const QUrl&, const QByteArray&, const QString&) { return std::optional<QByteArray>(); });
    EXPECT_EQ(u.outcome(), "code VX-44");
    EXPECT_FALSE(transport->lastRequest().header("DPoP").has_value()) << "no key: the token goes alone";
}

TEST(DiagnosticUploader, AnswerTable)
{
    struct Case {
        int status;
        QByteArray body;
        const char* expected;
    };
    // Both 200 and 201 count as success, but short_code must then be a non-empty string of limited
    // length: a number, a missing key, HTML or 65 characters is an unexpected response. For a
    // refusal, a string in error wins over message, a non-string error falls back to message, and
    // a body with neither leaves only the status. The null expectation marks the case whose 600
    // characters are cut to 500, which the loop checks separately.
    const Case cases[] = {
        {201, R"({"short_code":"AB12"})", "code AB12"},
        {200, R"({"short_code":""})", "The diagnostics server returned an unexpected response."},
        {200, R"({"code":"AB12"})", "The diagnostics server returned an unexpected response."},
        {200, R"({"short_code":42})", "The diagnostics server returned an unexpected response."},
        {200, "<html>", "The diagnostics server returned an unexpected response."},
        {200, "{\"short_code\":\"" + QByteArray(65, 'A') + "\"}",
         "The diagnostics server returned an unexpected response."},
        {400, R"({"error":"bad_report","message":"ignored"})", "bad_report"},
        {400, R"({"error":7,"message":"Report rejected"})", "Report rejected"},
        {502, "<html>Bad gateway</html>", "Diagnostics upload returned HTTP 502."},
        {307, "", "Diagnostics upload returned HTTP 307."},
        {413, "{\"error\":\"" + QByteArray(600, 'e') + "\"}", nullptr},
    };
    for (const Case& c : cases) {
        auto transport = std::make_shared<ScriptedHttpTransport>();
        transport->enqueue(ScriptedHttpTransport::json(c.status, c.body));
        Uploader u(transport);
        const QString outcome = u.outcome();
        if (c.expected)
            EXPECT_EQ(outcome, QString::fromUtf8(c.expected)) << c.status << ' ' << c.body.toStdString();
        else
            EXPECT_EQ(outcome, QString(500, u'e')); // server text capped
    }
}

TEST(DiagnosticUploader, RefusesWithoutSessionOrSecureEndpointAndSendsNothing)
{
    auto transport = std::make_shared<ScriptedHttpTransport>();
    {
        Uploader u(transport);
        u.uploader.setSessionTokenSource([] { return std::optional<QString>(); });
        EXPECT_EQ(u.outcome(), "Sign in to Vostrand before sending a report.");
        // An unset source and a source that returns nothing both mean signed out.
        u.uploader.setSessionTokenSource({});
        EXPECT_EQ(u.outcome(), "Sign in to Vostrand before sending a report.");
    }
    // Plain HTTP is refused, also for the name localhost, and so is an empty URL.
    for (const char* url : {"http://id.example/diagnostics", "http://localhost:1/diagnostics", ""}) {
        Uploader u(transport, QUrl(QString::fromUtf8(url)));
        EXPECT_EQ(u.outcome(), "Diagnostics are temporarily unavailable. Please try again.") << url;
    }
    // The transport is shared by all the refusals above, so this one check covers each of them.
    EXPECT_TRUE(transport->requests().isEmpty());
}

TEST(DiagnosticUploader, ASecondCallWhileOneRunsIsRefusedAtOnce)
{
    auto transport = std::make_shared<ScriptedHttpTransport>();
    // This reply is held back, so the first upload is still running when the second call comes.
    // The refused call must not take a reply from the queue: THIRD goes to the third call, and the
    // transport sees two requests in all.
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"FIRST"})"),
                       ScriptedHttpTransport::Hold::untilReleased);
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"THIRD"})"));
    Uploader u(transport);
    // The upload starts at the call, before anything waits on the task, so isUploading is already
    // true on the next line.
    auto first = u.uploader.uploadManual();
    EXPECT_TRUE(u.uploader.isUploading());
    EXPECT_EQ(u.outcome(), "Diagnostics are temporarily unavailable. Please try again.");
    transport->release();
    EXPECT_EQ(testsupport::waitFor(std::move(first)), "FIRST");
    EXPECT_EQ(u.outcome(), "code THIRD");
    EXPECT_EQ(transport->requests().size(), 2);
}

TEST(DiagnosticUploader, TransportFailuresPassThroughAndFreeTheUploader)
{
    auto transport = std::make_shared<ScriptedHttpTransport>();
    // The error's domain and code must arrive unchanged, here HttpTransport and 3 for a timeout.
    // The second upload shows that a failure also ends the running state; otherwise it would be
    // refused.
    transport->enqueue(platform::TransportError::ofTransport(platform::TransportError::timedOut));
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"OK"})"));
    Uploader u(transport);
    EXPECT_EQ(u.outcome(), "transport HttpTransport 3");
    EXPECT_EQ(u.outcome(), "code OK");
}

TEST(DiagnosticUploader, OverLoopbackWithTheRealTransport)
{
    testsupport::LoopbackHttpServer server;
    testsupport::LoopbackHttpServer elsewhere;
    // A redirect to another port is reported, not followed: the token never reaches the other listener.
    server.enqueueResponse(307, {}, {{"Location", elsewhere.url(QStringLiteral("/diagnostics")).toEncoded()}});
    server.enqueueResponse(201, R"({"short_code":"LOOP-1"})", {{"Content-Type", "application/json"}});
    Uploader u(std::make_shared<platform::NetworkHttpTransport>(), server.url(QStringLiteral("/diagnostics")));

    // The redirect ends this upload, so the next call takes the 201 from the same server; the
    // other listener must not see even a connection.
    EXPECT_EQ(u.outcome(), "Diagnostics upload returned HTTP 307.");
    EXPECT_EQ(elsewhere.connectionCount(), 0);
    EXPECT_EQ(u.outcome(), "code LOOP-1");
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requests().last().startsWith("POST /diagnostics HTTP/1.1\r\n"));
    EXPECT_TRUE(server.requests().last().contains("Authorization: Bearer tas_secret\r\n"));
}

TEST(DiagnosticUploader, AnAnswerThatIsNotHttpIsAFailureNotACode)
{
    testsupport::LoopbackHttpServer server;
    for (int i = 0; i < 8; ++i) // the network stack retries a garbled answer a few times
        server.enqueue({testsupport::LoopbackHttpServer::Step::Kind::respond, "SSH-2.0-OpenSSH\r\n\r\n"});
    Uploader u(std::make_shared<platform::NetworkHttpTransport>(), server.url(QStringLiteral("/diagnostics")));
    const QString outcome = u.outcome();
    // The garbled reply may surface as a network error or as the uploader's general message. Both
    // are accepted, since what matters is that no code comes back.
    EXPECT_TRUE(outcome.startsWith("transport QNetworkReply") ||
                outcome == "Diagnostics are temporarily unavailable. Please try again.")
        << outcome.toStdString();
}
