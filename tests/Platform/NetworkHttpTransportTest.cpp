#include "Platform/NetworkHttpTransport.h"
#include "support/LoopbackHttpServer.h"
#include "support/TaskWait.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::CancelToken;
using platform::HttpReply;
using platform::HttpRequest;
using platform::NetworkHttpTransport;
using platform::TransportError;
using testsupport::LoopbackHttpServer;

namespace {

HttpRequest requestTo(const QUrl& url, QByteArray method = "GET")
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    return request;
}

// Runs send() to its end; a TransportError comes back as the error.
std::variant<HttpReply, TransportError> run(HttpRequest request, CancelToken cancel = {})
{
    NetworkHttpTransport transport;
    try {
        return testsupport::waitFor(transport.send(std::move(request), cancel));
    } catch (const TransportError& error) {
        return error;
    }
}

TransportError errorOf(const std::variant<HttpReply, TransportError>& result)
{
    if (const auto* error = std::get_if<TransportError>(&result))
        return *error;
    ADD_FAILURE() << "expected a transport error, got status " << std::get<HttpReply>(result).status.value_or(-1);
    return TransportError::ofTransport(TransportError::notStarted);
}

HttpReply replyOf(const std::variant<HttpReply, TransportError>& result)
{
    if (const auto* reply = std::get_if<HttpReply>(&result))
        return *reply;
    ADD_FAILURE() << "expected a reply, got " << std::get<TransportError>(result).what();
    return {};
}

} // namespace

TEST(NetworkHttpTransport, SendsMethodHeadersInOrderAndBodyAndReadsTheReply)
{
    LoopbackHttpServer server;
    server.enqueueResponse(201, "{\"ok\":true}", {{"X-One", "1"}, {"x-two", "a"}, {"X-Two", "b"}});
    HttpRequest request = requestTo(server.url("/api/thing?x=1"), "post");
    request.headers = {{"Zeta", "z"}, {"Alpha", "a"}, {"Content-Type", "application/json"}};
    request.body = "{\"a\":1}";

    const HttpReply reply = replyOf(run(request));

    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, "{\"ok\":true}");
    EXPECT_EQ(reply.header("x-one"), "1");
    EXPECT_EQ(reply.header("X-TWO"), "a, b");
    EXPECT_EQ(reply.header("missing"), std::nullopt);
    EXPECT_EQ(reply.url, request.url);
    ASSERT_EQ(server.requests().size(), 1);
    const QByteArray raw = server.requests().first();
    EXPECT_TRUE(raw.startsWith("post /api/thing?x=1 HTTP/1.1\r\n")) << raw.constData();
    EXPECT_LT(raw.indexOf("Zeta: z"), raw.indexOf("Alpha: a"));
    EXPECT_TRUE(raw.endsWith("\r\n\r\n{\"a\":1}"));
}

TEST(NetworkHttpTransport, ErrorStatusesAndRedirectsAreReplies)
{
    for (const int status : {301, 307, 400, 401, 403, 404, 426, 500, 503}) {
        SCOPED_TRACE(status);
        LoopbackHttpServer server;
        LoopbackHttpServer elsewhere;
        server.enqueueResponse(status, "{\"error\":\"x\"}", {{"Location", elsewhere.url("/moved").toEncoded()}});
        const HttpReply reply = replyOf(run(requestTo(server.url("/a"))));
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, "{\"error\":\"x\"}");
        EXPECT_EQ(elsewhere.connectionCount(), 0);
    }
}

TEST(NetworkHttpTransport, FailuresWithoutAnAnswerAreTransportErrors)
{
    struct Case {
        const char* name;
        std::function<void(LoopbackHttpServer&, HttpRequest&)> arrange;
        TransportError expected;
    };
    const std::vector<Case> cases {
        {"dropped connection",
         [](LoopbackHttpServer& s, HttpRequest&) {
             // Qt sends an idempotent request once more on a fresh connection after a drop.
             s.enqueue({LoopbackHttpServer::Step::Kind::drop, {}});
             s.enqueue({LoopbackHttpServer::Step::Kind::drop, {}});
         },
         TransportError::ofNetwork(QNetworkReply::RemoteHostClosedError)},
        {"silent server",
         [](LoopbackHttpServer& s, HttpRequest& r) {
             s.enqueue({LoopbackHttpServer::Step::Kind::silent, {}});
             r.timeout = std::chrono::milliseconds(150);
         },
         TransportError::ofTransport(TransportError::timedOut)},
        {"body over the limit, announced",
         [](LoopbackHttpServer& s, HttpRequest& r) {
             s.enqueueResponse(200, QByteArray(4096, 'x'));
             r.maxReplyBytes = 1000;
         },
         TransportError::ofTransport(TransportError::replyTooLarge)},
        {"body over the limit, not announced",
         [](LoopbackHttpServer& s, HttpRequest& r) {
             s.enqueue({LoopbackHttpServer::Step::Kind::respond,
                        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(4096, 'x')});
             r.maxReplyBytes = 1000;
         },
         TransportError::ofTransport(TransportError::replyTooLarge)},
        {"body cut short",
         [](LoopbackHttpServer& s, HttpRequest&) {
             s.enqueue({LoopbackHttpServer::Step::Kind::respond,
                        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort"});
         },
         TransportError::ofNetwork(QNetworkReply::RemoteHostClosedError)},
        {"file URL",
         [](LoopbackHttpServer&, HttpRequest& r) { r.url = QUrl(QStringLiteral("file:///etc/hostname")); },
         TransportError::ofTransport(TransportError::notStarted)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        HttpRequest request = requestTo(server.url("/a?token=secret"));
        c.arrange(server, request);
        const TransportError error = errorOf(run(request));
        EXPECT_EQ(error, c.expected) << error.what();
        EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
    }
}

TEST(NetworkHttpTransport, RefusedConnectionIsAUrlLoadingError)
{
    // A socket bound but never listening holds its port, so no server of a parallel test can take it, and the
    // kernel answers a connection to it with a reset.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(bound, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    const TransportError error = errorOf(run(requestTo(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)))));
    EXPECT_EQ(error.domain(), TransportError::networkDomain);
    EXPECT_EQ(error.code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_TRUE(error.isUrlLoading());
    ::close(bound);
}

TEST(NetworkHttpTransport, CancelEndsAWaitingRequestAndAPreCancelledOneNeverConnects)
{
    LoopbackHttpServer server;
    server.enqueue({LoopbackHttpServer::Step::Kind::silent, {}});
    CancelToken cancel;
    QTimer::singleShot(50, [cancel] { cancel.cancel(); });
    EXPECT_EQ(errorOf(run(requestTo(server.url()), cancel)), TransportError::ofTransport(TransportError::cancelled));

    LoopbackHttpServer untouched;
    CancelToken early;
    early.cancel();
    EXPECT_EQ(errorOf(run(requestTo(untouched.url()), early)),
              TransportError::ofTransport(TransportError::cancelled));
    EXPECT_EQ(untouched.connectionCount(), 0);
}

TEST(NetworkHttpTransport, TlsFailureIsNeverIgnored)
{
    // A plain-text server spoken to over https fails the handshake instead of yielding a reply.
    LoopbackHttpServer server;
    server.enqueue({LoopbackHttpServer::Step::Kind::greet, LoopbackHttpServer::response(200, "plain")});
    QUrl url = server.url();
    url.setScheme(QStringLiteral("https"));
    const TransportError error = errorOf(run(requestTo(url)));
    EXPECT_EQ(error.domain(), TransportError::networkDomain);
    EXPECT_TRUE(error.isUrlLoading());
}
