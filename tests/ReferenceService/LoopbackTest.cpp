// The service over real sockets: HTTP/1.1 framing, limits, one round trip per endpoint, and a whole sign-in life
// (browser page, exchange, bound app-data token, refresh, revoke, replay) as the app will run it.
#include "RawHttp.h"
#include "support/DpopProofSigner.h"
#include "support/ReferenceBrowser.h"
#include "support/ReferenceServiceThread.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using testsupport::ReferenceServiceThread;
using namespace identitytest;

// Googletest builds a new fixture for every test, so each one gets its own service and its own
// signing key, and no connection, session or limit carries over.
class LoopbackTest : public ::testing::Test {
protected:
    explicit LoopbackTest(identity::ServerLimits limits = {})
        : service(limits)
    {
    }

    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    // After a failed connection the caller still gets a socket, and its later reads then end with
    // status 0.
    std::unique_ptr<QTcpSocket> connectSocket()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, service.port());
        EXPECT_TRUE(socket->waitForConnected(2000));
        return socket;
    }

    // The Host line and a proof of the service's local key for this request, as the app sends them after its proof.
    QByteArray host(const QByteArray& method = "GET", const QByteArray& path = "/healthz") const
    {
        // The method and path must be those of the request line the result is joined to, as the
        // proof is made for that pair. Both lines end in CRLF, so more headers can follow
        // directly.
        return "Host: 127.0.0.1:" + QByteArray::number(service.port()) + "\r\nVostrand-Local-Proof: "
            + service.localProof(method, path) + "\r\n";
    }

    RawReply send(QTcpSocket& socket, const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
                  const QByteArray& body = {})
    {
        // The proof is made for the path without its query, as the gate expects. The extra headers
        // are inserted as they are, so each must end in CRLF. Content-Length is sent even for an
        // empty body, as 0, so the end of the request is never in doubt.
        socket.write(method + ' ' + path + " HTTP/1.1\r\n" + host(method, path.split('?').first()) + headers + "Content-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return readReply(socket);
    }

    RawReply postJson(QTcpSocket& socket, const QByteArray& path, const QJsonObject& body, const QByteArray& headers = {})
    {
        return send(socket, "POST", path, "Content-Type: application/json\r\n" + headers,
                    QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    // The proof names POST and the full URL, so it fits only a POST to that path on this service.
    // Pass the token when the request also carries it as a bearer; exchange and refresh go without
    // one.
    QByteArray proof(const QByteArray& path, const std::optional<QByteArray>& token = std::nullopt)
    {
        return "DPoP: " + key.proof("POST", service.origin() + path, token) + "\r\n";
    }

    static QJsonObject json(const RawReply& reply) { return QJsonDocument::fromJson(reply.body).object(); }

    ReferenceServiceThread service;
    testsupport::DpopProofSigner key;
};

class LimitsTest : public LoopbackTest {
protected:
    // Static because the constructor calls it to build the base class, before this object's own
    // part exists.
    static identity::ServerLimits shortLimits()
    {
        identity::ServerLimits limits;
        // 300 ms keeps the timeout tests quick while staying far below the 5 seconds that the
        // reading helpers wait.
        limits.requestDeadline = std::chrono::milliseconds(300);
        limits.idleTimeout = std::chrono::milliseconds(300);
        // The cap test fills exactly this many connections, so its loop count has to change
        // together with this value.
        limits.maxConnections = 3;
        return limits;
    }
    LimitsTest()
        : LoopbackTest(shortLimits())
    {
    }
};

TEST_F(LoopbackTest, KeepAliveServesSeveralRequestsOnOneConnection)
{
    auto socket = connectSocket();
    for (int i = 0; i < 3; ++i) {
        const RawReply reply = send(*socket, "GET", "/healthz");
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.head.contains("Connection: keep-alive"));
    }
    // Both requests go out in one write, so the second is already waiting while the first is being
    // answered. Only the second asks for the connection to close, which is what ends the loop
    // below.
    socket->write("GET /api/geo HTTP/1.1\r\n" + host("GET", "/api/geo") + "\r\nGET /healthz HTTP/1.1\r\n" + host()
                  + "Connection: close\r\n\r\n");
    QByteArray both;
    QElapsedTimer timer;
    timer.start();
    // Reads everything up to the close instead of using readReply, which would drop any bytes of
    // the second answer that arrived together with the first.
    while (socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5000) {
        socket->waitForReadyRead(100);
        both += socket->readAll();
    }
    // Bytes can still be buffered after the socket has left the connected state, so they are
    // collected once more.
    both += socket->readAll();
    EXPECT_EQ(both.count("HTTP/1.1 200 OK"), 2) << "pipelined requests are both answered";
    // Each text occurs in only one of the two bodies, "eu" in the geo answer and the service name
    // in the health answer, so their positions show the order of the answers.
    EXPECT_LT(both.indexOf("\"eu\""), both.indexOf("vostrand-identity")) << "in order";
    EXPECT_TRUE(both.contains("Connection: close")) << "and the connection closed as asked";
}

TEST_F(LoopbackTest, FramingRefusalsCloseTheConnection)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        int status;
    };
    // This proof is for GET /healthz, yet the POST rows that carry it expect 400, 411 or 413 and
    // not 401. Framing is thus judged before the local key.
    const QByteArray h = host();
    // Two equal lengths are refused just like conflicting ones. 65537 is one byte over 64 KiB, and
    // that row sends no body, so the 413 must come from the header alone. The last row never ends
    // its head: the 431 has to come from the size read so far, not from a finished head. The row
    // with a NUL passes an explicit length because a plain C string would end at that byte.
    const Case cases[] = {
        {"bad request line", "GET /healthz HTTP/2\r\n" + h + "\r\n", 400},
        {"absolute target", "GET http://127.0.0.1/healthz HTTP/1.1\r\n" + h + "\r\n", 400},
        {"two lengths", "POST /api/analytics HTTP/1.1\r\n" + h + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"signed length", "POST /api/analytics HTTP/1.1\r\n" + h + "Content-Length: +2\r\n\r\n{}", 400},
        {"folded header", "GET /healthz HTTP/1.1\r\n" + h + "X-A: 1\r\n b\r\n\r\n", 400},
        {"bare CR in a value", "GET /healthz HTTP/1.1\r\n" + h + "X-A: 1\rX-B: 2\r\n\r\n", 400},
        {"CR ending a value", "GET /healthz HTTP/1.1\r\n" + h + "X-A: 1\r\r\n\r\n", 400},
        {"NUL in a value", "GET /healthz HTTP/1.1\r\n" + h + QByteArray("X-A: a\0b\r\n\r\n", 13), 400},
        {"separator in a name", "GET /healthz HTTP/1.1\r\n" + h + "X(A): 1\r\n\r\n", 400},
        {"non-ASCII name", "GET /healthz HTTP/1.1\r\n" + h + "X-\xc3\xa9: 1\r\n\r\n", 400},
        {"chunked", "POST /api/analytics HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
        {"over the cap", "POST /api/app-events HTTP/1.1\r\n" + h + "Content-Length: 65537\r\n\r\n", 413},
        {"headers over 16 KiB", "GET /healthz HTTP/1.1\r\n" + h + "X-Big: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n", 431},
        {"endless head", "GET /healthz HTTP/1.1\r\n" + h + "X-Big: " + QByteArray(20 * 1024, 'a'), 431},
    };
    for (const Case& c : cases) {
        // Each row needs a new connection, because a refusal closes the one it arrived on. After a
        // framing error the service could not tell where the next request starts.
        auto socket = connectSocket();
        socket->write(c.bytes);
        const RawReply reply = readReply(*socket);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(QJsonDocument::fromJson(reply.body).object().contains("error")) << c.name;
        EXPECT_TRUE(waitClosed(*socket)) << c.name;
    }
}

TEST_F(LimitsTest, SlowRequestsGet408AndIdleConnectionsAreClosed)
{
    auto slow = connectSocket();
    // The head lacks its closing blank line, so the request stays unfinished until the 300 ms
    // deadline passes.
    slow->write("GET /healthz HTTP/1.1\r\n");
    const RawReply late = readReply(*slow);
    EXPECT_EQ(late.status, 408);
    EXPECT_TRUE(waitClosed(*slow));

    auto idle = connectSocket();
    EXPECT_TRUE(waitClosed(*idle)) << "a connection that sends nothing is closed";
    // Here one request completes first, so it is the idle timeout between requests that closes the
    // connection and not the request deadline.
    auto kept = connectSocket();
    EXPECT_EQ(send(*kept, "GET", "/healthz").status, 200);
    EXPECT_TRUE(waitClosed(*kept)) << "a quiet keep-alive connection is closed";
}

TEST_F(LimitsTest, ConnectionsBeyondTheCapAreTurnedAway)
{
    // Owning the sockets here keeps them open, since destroying a QTcpSocket closes its
    // connection. Each one completes a request, which shows that the service has really taken it
    // on before the next is opened. The extra connection has to arrive within the 300 ms idle
    // timeout, or a held place would free itself.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(connectSocket());
        EXPECT_EQ(send(*held.back(), "GET", "/healthz").status, 200);
    }
    auto extra = connectSocket();
    // No request has been written here: the 503 comes for the connection itself.
    EXPECT_EQ(readReply(*extra).status, 503);
    held.front()->disconnectFromHost();
    held.erase(held.begin());
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    // The service notices the disconnect in its own time, so an attempt may still be turned away.
    // The loop tries again for up to 3 seconds instead of relying on a fixed pause.
    while (status != 200 && timer.elapsed() < 3000) {
        auto retry = connectSocket();
        status = send(*retry, "GET", "/healthz").status;
    }
    EXPECT_EQ(status, 200) << "a freed slot is served again";
}

TEST_F(LoopbackTest, LargeBodiesAreReadOnlyForALiveSessionAndFewAtOnce)
{
    // Announces a body of 4,000,000 bytes that is never sent, and leaves the head open so that
    // each use can add its own headers and the closing blank line. An answer therefore proves that
    // the service did not wait for the body.
    const QByteArray head = "POST /diagnostics HTTP/1.1\r\n" + host("POST", "/diagnostics")
        + "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 4000000\r\n";
    // No token at all and a token the service never issued must be treated alike.
    const QByteArray headers[] = {"", "Authorization: Bearer tas_forged\r\n"};
    for (const QByteArray& authorization : headers) {
        auto socket = connectSocket();
        socket->write(head + authorization + "\r\n");
        const RawReply reply = readReply(*socket);
        EXPECT_EQ(reply.status, 401) << "answered before the body: " << authorization.toStdString();
        EXPECT_TRUE(waitClosed(*socket));
    }

    auto setup = connectSocket();
    QByteArray tas;
    // The core is used on the service's own thread. Despite its name, the variable holds an
    // authorization code at this point; the session token is taken from the answer to the request
    // that spends it.
    service.onServiceThread([&](identity::IdentityCore& core) { tas = core.registerAppleCode(); });
    const RawReply session = postJson(*setup, "/api/integrations/apple/authcode",
                                      {{"app_slug", "vostrand"}, {"authorization_code", QString::fromLatin1(tas)}});
    ASSERT_EQ(session.status, 200) << session.body.toStdString();
    const QByteArray authorization = "Authorization: Bearer " + json(session).value("tas").toString().toLatin1() + "\r\n";

    // "100 Continue" comes once a head is admitted to send its body.
    std::vector<std::unique_ptr<QTcpSocket>> reading;
    // Two uploads are admitted and then send nothing, so both places for large bodies stay taken
    // while the third one asks. An interim 100 answer has no Content-Length, and readReply returns
    // it as soon as its head is complete.
    for (int i = 0; i < 2; ++i) {
        reading.push_back(connectSocket());
        reading.back()->write(head + authorization + "Expect: 100-continue\r\n\r\n");
        const RawReply admitted = readReply(*reading.back());
        EXPECT_EQ(admitted.status, 100) << i;
    }
    auto third = connectSocket();
    third->write(head + authorization + "Expect: 100-continue\r\n\r\n");
    const RawReply busy = readReply(*third);
    // The same head and session were admitted twice just before, so this refusal is about the
    // number of bodies being read and not about the caller.
    EXPECT_EQ(busy.status, 503);
    EXPECT_TRUE(waitClosed(*third));

    reading.front()->disconnectFromHost();
    reading.erase(reading.begin());
    // This one sends its whole body, 70000 bytes without a single multipart boundary. Once a place
    // is free the route reads it and answers 400, which is how the loop tells being admitted from
    // being turned away.
    const QByteArray complete = "POST /diagnostics HTTP/1.1\r\n" + host("POST", "/diagnostics")
        + "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 70000\r\n" + authorization + "\r\n"
        + QByteArray(70000, 'x');
    QElapsedTimer timer;
    timer.start();
    int status = 503;
    // Only 503 is worth another attempt, as it means the dropped upload still holds its place. Any
    // other status ends the loop and is judged below.
    while (status == 503 && timer.elapsed() < 3000) {
        auto retry = connectSocket();
        retry->write(complete);
        status = readReply(*retry).status;
    }
    EXPECT_EQ(status, 400) << "a freed place takes the next large body, which the route then reads";
}

TEST_F(LoopbackTest, OneRoundTripPerEndpoint)
{
    // All rows share one connection, so a refusal by a route, unlike a framing error, must leave
    // it usable: had the service closed it, the next row would read status 0.
    auto socket = connectSocket();
    struct Case {
        QByteArray method;
        QByteArray path;
        int status;
    };
    // Unauthenticated calls: each endpoint answers over the wire with its own status.
    const Case cases[] = {
        {"GET", "/.well-known/openid-configuration", 200},
        {"GET", "/authorize", 400},
        {"POST", "/authorize/decision", 415},
        {"POST", "/api/app-sessions/exchange", 400},
        {"POST", "/api/app-sessions/refresh", 400},
        {"POST", "/api/integrations/apple/authcode", 400},
        {"POST", "/api/sessions/revoke", 401},
        {"POST", "/api/app-data-token", 401},
        {"POST", "/api/account/consents", 401},
        {"POST", "/api/v1/contacts/capture", 400},
        {"POST", "/api/app-events", 400},
        {"POST", "/api/analytics", 400},
        {"POST", "/api/error-events", 400},
        {"GET", "/api/geo", 200},
        {"GET", "/update-feed.xml", 200},
        {"GET", "/healthz", 200},
        {"POST", "/diagnostics", 401},
    };
    for (const Case& c : cases) {
        // POSTs under /api send an empty JSON object, so they get past the content type and fail
        // on missing fields or credentials. The other POSTs send neither type nor body, which is
        // why the decision route answers 415.
        const QByteArray headers = c.method == "POST" && c.path.startsWith("/api") ? "Content-Type: application/json\r\n"
                                                                                    : QByteArray();
        const RawReply reply = send(*socket, c.method, c.path, headers, c.method == "POST" && !headers.isEmpty() ? "{}" : "");
        EXPECT_EQ(reply.status, c.status) << c.path.toStdString();
    }
}

TEST_F(LoopbackTest, ASignInLivesAndEndsAsTheAppRunsIt)
{
    QUrlQuery query;
    // Values are percent-encoded before they are added, so the state "s 1/2" travels as s%201%2F2.
    // Its space and slash show that the callback returns exactly what was sent. The code challenge
    // is the SHA-256 of the verifier that the exchange sends later.
    for (const auto& [name, value] : QList<QPair<QString, QString>>{
             {"response_type", "code"}, {"client_id", "vostrand"}, {"redirect_uri", "vostrand://auth/callback"},
             {"scope", "openid email"}, {"state", "s 1/2"}, {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
             {"code_challenge_method", "S256"}, {"tolvane_app_slug", "vostrand"}, {"tolvane_client_version", "2.1.6"},
             {"tolvane_lib_version", "0.9.2"}, {"provider", "email"}})
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    QUrl authorize(QString::fromLatin1(service.origin()) + "/authorize");
    authorize.setQuery(query);

    testsupport::ReferenceBrowser browser;
    // The denial runs first with the same URL, which shows that refusing one page does not spoil a
    // later approval.
    const auto denied = browser.run(authorize, testsupport::ReferenceBrowser::Decision::Deny);
    EXPECT_EQ(QUrlQuery(denied.location).queryItemValue("error"), "access_denied");
    const auto approved = browser.run(authorize, testsupport::ReferenceBrowser::Decision::Approve);
    ASSERT_TRUE(approved.failure.isEmpty()) << approved.failure.toStdString();
    EXPECT_TRUE(approved.page.contains("Email"));
    const QUrlQuery callback(approved.location);
    EXPECT_EQ(approved.location.scheme(), "vostrand");
    EXPECT_EQ(callback.queryItemValue("state", QUrl::FullyDecoded), "s 1/2");
    EXPECT_EQ(callback.queryItemValue("iss", QUrl::FullyDecoded), QString::fromLatin1(service.origin()));

    auto socket = connectSocket();
    // The verifier must hash to the challenge above and the redirect address must be the same one.
    // No token exists yet, so the proof is made without one; later requests in this session are
    // proven with the same key.
    const RawReply exchanged = postJson(*socket, "/api/app-sessions/exchange",
                                        {{"app_slug", "vostrand"},
                                         {"code", callback.queryItemValue("code", QUrl::FullyDecoded)},
                                         {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"},
                                         {"redirect_uri", "vostrand://auth/callback"},
                                         {"client_version", "2.1.6"}},
                                        proof("/api/app-sessions/exchange"));
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.toStdString();
    const QByteArray tas = json(exchanged).value("tas").toString().toLatin1();
    const QByteArray refreshToken = json(exchanged).value("refresh_token").toString().toLatin1();
    const QByteArray auth = "Authorization: Bearer " + tas + "\r\n";

    const RawReply appData = postJson(*socket, "/api/app-data-token", {{"app_slug", "vostrand"}},
                                      auth + proof("/api/app-data-token", tas));
    EXPECT_EQ(appData.status, 200) << appData.body.toStdString();
    // The address, method and token of this proof are all right and only the key is another, so
    // the 401 shows that the session is tied to the key used at the exchange.
    const testsupport::DpopProofSigner otherKey;
    const RawReply foreign = postJson(*socket, "/api/app-data-token", {{"app_slug", "vostrand"}},
                                      auth + "DPoP: " + otherKey.proof("POST", service.origin() + "/api/app-data-token", tas)
                                          + "\r\n");
    EXPECT_EQ(foreign.status, 401);

    // Holds the first refresh token and is sent twice: now, when it is spent, and again after the
    // revocation.
    const QJsonObject refreshBody{{"app_slug", "vostrand"}, {"refresh_token", QString::fromLatin1(refreshToken)}};
    const RawReply refreshed = postJson(*socket, "/api/app-sessions/refresh", refreshBody, proof("/api/app-sessions/refresh"));
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.toStdString();
    const QByteArray newTas = json(refreshed).value("tas").toString().toLatin1();
    // Revokes with the token from the refresh, so the proof has to be made for that token and not
    // for the first one.
    const RawReply revoked = send(*socket, "POST", "/api/sessions/revoke",
                                  "Authorization: Bearer " + newTas + "\r\n" + proof("/api/sessions/revoke", newTas));
    EXPECT_EQ(revoked.status, 200);
    // The proof is newly made, so the refusal falls on the refresh token itself: the error is
    // invalid_grant and not one about the proof.
    const RawReply replay = postJson(*socket, "/api/app-sessions/refresh", refreshBody, proof("/api/app-sessions/refresh"));
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(json(replay).value("error").toString(), "invalid_grant");
}

} // namespace
