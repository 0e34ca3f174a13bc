#pragma once

#include "Platform/HttpTransport.h"

#include <QList>
#include <QObject>

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace testsupport {

// An in-process HttpTransport for tests: records every request (method, URL, ordered headers, body) and answers
// from a script, in order. A step is a reply, a TransportError, or a function of the request. A held step waits
// until release() (or the caller's cancel token), so tests can line up concurrent requests. Every answer arrives
// asynchronously, as from the real transport. A request with no step left fails the test and throws
// TransportError::notStarted, unless a fallback handler is set. Lives on the test's thread.
class ScriptedHttpTransport final : public QObject, public platform::HttpTransport {
    Q_OBJECT
public:
    using Handler = std::function<platform::HttpReply(const platform::HttpRequest&)>;
    enum class Hold { no, untilReleased };

    static platform::HttpReply reply(int status, QByteArray body = {}, platform::HttpHeaderList headers = {});
    static platform::HttpReply json(int status, QByteArray body, platform::HttpHeaderList headers = {});

    void enqueue(platform::HttpReply reply, Hold hold = Hold::no);
    void enqueue(platform::TransportError error, Hold hold = Hold::no);
    // The handler may throw platform::TransportError.
    void enqueue(Handler handler, Hold hold = Hold::no);
    void setFallback(Handler handler) { m_fallback = std::move(handler); }

    // Lets every held request that is waiting now go on.
    void release();
    int waitingCount() const { return m_waiting; }
    // Requests sent and not yet answered (held or not): a test that ends with some leaves their coroutines behind.
    int answeringCount() const { return m_answering; }
    qsizetype pendingSteps() const { return static_cast<qsizetype>(m_steps.size()); }

    const QList<platform::HttpRequest>& requests() const { return m_requests; }
    const platform::HttpRequest& lastRequest() const { return m_requests.constLast(); }

    QCoro::Task<platform::HttpReply> send(platform::HttpRequest request, platform::CancelToken cancel = {}) override;

private:
    // One held request while it waits: its coroutine, cleared once woken or when the request goes.
    struct Waiter {
        std::coroutine_handle<> handle;
    };
    struct Suspend;
    // Resumes every waiting request once, each from its own posted call (never inside the caller's stack).
    void wakeWaiters();

    struct Step {
        std::variant<platform::HttpReply, platform::TransportError, Handler> answer;
        Hold hold;
    };
    static platform::HttpReply answer(const Step& step, const platform::HttpRequest& request);

    std::deque<Step> m_steps;
    Handler m_fallback;
    QList<platform::HttpRequest> m_requests;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    int m_waiting = 0;
    int m_answering = 0;
    quint64 m_releases = 0;
};

} // namespace testsupport
