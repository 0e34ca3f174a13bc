/*
 * Puts the reference service's core behind the HTTP transport interface that clients use and
 * checks that answers, dropped connections and cancellation look as they would over a network.
 * Each test wraps the fixture's core in a transport and waits on the task that send() returns.
 * Failures arrive as a thrown TransportError, not as a reply.
 */
#include "IdentityFixture.h"

#include "support/ReferenceServiceTransport.h"
#include "support/TaskWait.h"

#include <QNetworkReply>
#include <QTimer>

namespace {

using namespace identitytest;
using platform::HttpRequest;
using platform::TransportError;

class TransportTest : public IdentityFixture {
protected:
    HttpRequest request(const QByteArray& method, const QByteArray& path)
    {
        HttpRequest r;
        r.method = method;
        r.url = QUrl(QString::fromLatin1(kOrigin + path));
        return r;
    }
};

TEST_F(TransportTest, CarriesRequestsToTheCoreAndAnswersAsTheNetworkWould)
{
    testsupport::ReferenceServiceTransport transport(*core);
    const platform::HttpReply health = testsupport::waitFor(transport.send(request("GET", "/healthz")));
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(health.body).object().value("service").toString(), "vostrand-identity");

    HttpRequest exchange = request("POST", "/api/app-sessions/exchange");
    exchange.setHeader("Content-Type", "application/json");
    exchange.body = QJsonDocument(exchangeBody(approvedCode())).toJson(QJsonDocument::Compact);
    exchange.headers += proofFor("POST", "/api/app-sessions/exchange");
    const platform::HttpReply session = testsupport::waitFor(transport.send(exchange));
    EXPECT_EQ(session.status, 200) << session.body.toStdString();
    EXPECT_EQ(transport.requests().size(), 2);
    // The transport keeps the requests it was given, in order, so the last one is the exchange
    // with its proof unchanged.
    EXPECT_EQ(transport.requests().last().header("DPoP"), exchange.header("DPoP"));

    HttpRequest elsewhere = request("GET", "/healthz");
    // The same service under another host name: the host is taken from the URL, and the core
    // answers 421 as for a foreign Host header.
    elsewhere.url = QUrl("http://localhost:27390/healthz");
    EXPECT_EQ(testsupport::waitFor(transport.send(elsewhere)).status, 421);
}

TEST_F(TransportTest, DropsFailAndHeldAnswersCanBeCancelled)
{
    testsupport::ReferenceServiceTransport transport(*core);
    identity::ResponseOverride drop;
    drop.drop = true;
    core->addOverride("GET", "/healthz", drop);
    try {
        testsupport::waitFor(transport.send(request("GET", "/healthz")));
        ADD_FAILURE() << "a dropped answer must fail";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.code(), QNetworkReply::RemoteHostClosedError);
    }

    // The runner discards the callback, so the answer never comes and the hour set below is never
    // waited for.
    core->setDelayRunner([](std::chrono::milliseconds, std::function<void()>) {}); // held for ever
    identity::ResponseOverride held;
    held.delay = std::chrono::hours(1);
    core->addOverride("GET", "/api/geo", held);
    platform::CancelToken cancel;
    // Fires once waitFor runs the event loop, so the request is already under way when it is
    // cancelled. The lambda holds a copy of the token, and cancelling the copy reaches the
    // request.
    QTimer::singleShot(0, [cancel] { cancel.cancel(); });
    try {
        testsupport::waitFor(transport.send(request("GET", "/api/geo"), cancel));
        ADD_FAILURE() << "a cancelled request must fail";
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.is(TransportError::cancelled));
    }
}

} // namespace
