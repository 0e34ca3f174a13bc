/*
 * Checks the scripted transport's promises: answers follow the order of the script, requests are
 * recorded, and held requests go on only after a release or a cancel. Each test queues steps,
 * starts requests with send() and runs them to their end with waitFor(), whose nested event loop
 * also fires the zero-delay timers that release or cancel a request. The last test mixes cancels,
 * repeated releases and a dropped task to show that a late wake does no harm.
 */
#include "support/ScriptedHttpTransport.h"
#include "support/TaskWait.h"

#include <QCoreApplication>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using platform::CancelToken;
using platform::HttpReply;
using platform::HttpRequest;
using platform::TransportError;
using testsupport::ScriptedHttpTransport;

namespace {

// The headers are put in as B, then A, so a recorder that sorted them would not keep what was
// sent.
HttpRequest post(const char* url, QByteArray body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(QString::fromLatin1(url));
    request.headers = {{"B", "2"}, {"A", "1"}};
    request.body = std::move(body);
    return request;
}

} // namespace

TEST(ScriptedHttpTransport, AnswersInOrderAndRecordsRequests)
{
    ScriptedHttpTransport transport;
    // The script holds one step of each kind: a ready reply, an error, and a function that echoes
    // the request's body.
    transport.enqueue(ScriptedHttpTransport::json(200, "{}"));
    transport.enqueue(TransportError::ofNetwork(99));
    transport.enqueue([](const HttpRequest& r) { return ScriptedHttpTransport::reply(201, r.body); });

    const HttpReply first = testsupport::waitFor(transport.send(post("https://h/1", "a")));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("content-type"), "application/json");
    // The scripted reply was built without a URL, so the transport has to fill in the one of the
    // request.
    EXPECT_EQ(first.url, QUrl(QStringLiteral("https://h/1")));
    EXPECT_THROW(testsupport::waitFor(transport.send(post("https://h/2", "b"))), TransportError);
    EXPECT_EQ(testsupport::waitFor(transport.send(post("https://h/3", "echo"))).body, "echo");

    // ASSERT stops the test here on a wrong count, before the list is indexed below. The request
    // that was answered with an error is recorded as well.
    ASSERT_EQ(transport.requests().size(), 3);
    EXPECT_EQ(transport.requests()[1], post("https://h/2", "b"));
    EXPECT_EQ(transport.pendingSteps(), 0);
}

TEST(ScriptedHttpTransport, HeldStepsWaitForReleaseOrCancel)
{
    ScriptedHttpTransport transport;
    transport.enqueue(ScriptedHttpTransport::reply(204), ScriptedHttpTransport::Hold::untilReleased);
    // The timer can fire only inside waitFor()'s event loop. By then send() has run up to its
    // hold, so exactly one request is waiting.
    QTimer::singleShot(0, &transport, [&] {
        EXPECT_EQ(transport.waitingCount(), 1);
        transport.release();
    });
    EXPECT_EQ(testsupport::waitFor(transport.send(post("https://h/", ""))).status, 204);

    transport.enqueue(ScriptedHttpTransport::reply(204), ScriptedHttpTransport::Hold::untilReleased);
    CancelToken cancel;
    // The lambda holds its own copy of the token, so this also needs copies to share their
    // cancelled state with the one given to send().
    QTimer::singleShot(0, [cancel] { cancel.cancel(); });
    try {
        testsupport::waitFor(transport.send(post("https://h/", ""), cancel));
        ADD_FAILURE() << "a cancelled request got a reply";
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.is(TransportError::cancelled));
    }
    EXPECT_EQ(transport.waitingCount(), 0);
}

// Wakes that come twice before a waiter runs, or for a request nobody awaits any more, must not reach a coroutine
// that has moved on.
TEST(ScriptedHttpTransport, AReleaseAfterACancelOrForADroppedRequestResumesNothingTwice)
{
    // Delivers posted calls without waiting for timers, so that a stray wake would run here, while
    // the transport still exists.
    const auto drain = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::sendPostedEvents();
    };
    // True only for TransportError::cancelled. A normal return or another TransportError gives
    // false, and other exceptions, such as TaskTimedOut, pass through.
    const auto cancelled = [](const std::function<void()>& wait) {
        try {
            wait();
        } catch (const TransportError& error) {
            return error.is(TransportError::cancelled);
        }
        return false;
    };

    {
        SCOPED_TRACE("cancel, then two releases before the request runs");
        ScriptedHttpTransport transport;
        transport.enqueue(ScriptedHttpTransport::reply(204), ScriptedHttpTransport::Hold::untilReleased);
        CancelToken cancel;
        // All three calls run in one callback, before the event loop can deliver the wakes they
        // post. The request must still end as cancelled, and must be resumed once.
        QTimer::singleShot(0, &transport, [&] {
            cancel.cancel();
            transport.release();
            transport.release();
        });
        EXPECT_TRUE(cancelled([&] { testsupport::waitFor(transport.send(post("https://h/", ""), cancel)); }));
        drain();
        EXPECT_EQ(transport.waitingCount(), 0);
        // Nothing waits any more, so this release must find no leftover waiter to resume.
        transport.release();
        drain();
    }
    {
        SCOPED_TRACE("two held requests, the first cancelled: one release answers the second");
        ScriptedHttpTransport transport;
        transport.enqueue(ScriptedHttpTransport::reply(201), ScriptedHttpTransport::Hold::untilReleased);
        transport.enqueue(ScriptedHttpTransport::reply(202), ScriptedHttpTransport::Hold::untilReleased);
        CancelToken cancel;
        // Both requests start here, before anything awaits them. The script's order ties 201 to
        // the first and 202 to the second.
        auto first = transport.send(post("https://h/1", ""), cancel);
        auto second = transport.send(post("https://h/2", ""));
        EXPECT_EQ(transport.waitingCount(), 2);
        QTimer::singleShot(0, &transport, [&] {
            cancel.cancel();
            transport.release();
        });
        EXPECT_TRUE(cancelled([&] { testsupport::waitFor(std::move(first)); }));
        // The second request may have been answered already while the first was awaited; waitFor()
        // then returns its result without a new event loop.
        EXPECT_EQ(testsupport::waitFor(std::move(second)).status, 202);
        drain();
        EXPECT_EQ(transport.waitingCount(), 0);
    }
    {
        SCOPED_TRACE("a request dropped while held, then released twice");
        ScriptedHttpTransport transport;
        transport.enqueue(ScriptedHttpTransport::reply(204), ScriptedHttpTransport::Hold::untilReleased);
        {
            // The task object dies at the end of this block while its request is still held, so
            // nobody is left to await the answer.
            auto dropped = transport.send(post("https://h/", ""));
            EXPECT_EQ(transport.waitingCount(), 1);
        }
        // Both releases come before drain() delivers a single wake, so the second one meets a
        // request whose wake may still be queued.
        transport.release();
        transport.release();
        drain();
        EXPECT_EQ(transport.waitingCount(), 0);
        // The transport still answers later requests in order.
        transport.enqueue(ScriptedHttpTransport::reply(200));
        EXPECT_EQ(testsupport::waitFor(transport.send(post("https://h/next", ""))).status, 200);
    }
}
