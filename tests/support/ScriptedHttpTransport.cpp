#include "support/ScriptedHttpTransport.h"

#include <QCoroTimer>
#include <QPointer>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace testsupport {

using platform::CancelToken;
using platform::HttpReply;
using platform::HttpRequest;
using platform::TransportError;

HttpReply ScriptedHttpTransport::reply(int status, QByteArray body, platform::HttpHeaderList headers)
{
    return HttpReply {status, std::move(headers), std::move(body), QUrl()};
}

HttpReply ScriptedHttpTransport::json(int status, QByteArray body, platform::HttpHeaderList headers)
{
    platform::setHeader(headers, "Content-Type", "application/json");
    return reply(status, std::move(body), std::move(headers));
}

void ScriptedHttpTransport::enqueue(HttpReply reply, Hold hold)
{
    m_steps.push_back({std::move(reply), hold});
}

void ScriptedHttpTransport::enqueue(TransportError error, Hold hold)
{
    m_steps.push_back({std::move(error), hold});
}

void ScriptedHttpTransport::enqueue(Handler handler, Hold hold)
{
    m_steps.push_back({std::move(handler), hold});
}

// Parks the request's coroutine in its waiter until wakeWaiters() resumes it.
struct ScriptedHttpTransport::Suspend {
    Waiter* waiter; // trivially destructible: GCC 12 may destroy a co_await operand twice
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

void ScriptedHttpTransport::release()
{
    ++m_releases;
    wakeWaiters();
}

void ScriptedHttpTransport::wakeWaiters()
{
    // A wake may come twice before a waiter runs (a cancel and a release at once), and a request may be dropped
    // while it waits: each posted call resumes only a coroutine that is still parked.
    for (const std::shared_ptr<Waiter>& waiter : m_waiters) {
        QMetaObject::invokeMethod(
            this,
            [weak = std::weak_ptr<Waiter>(waiter)] {
                const std::shared_ptr<Waiter> w = weak.lock();
                if (!w || !w->handle)
                    return;
                std::exchange(w->handle, {}).resume();
            },
            Qt::QueuedConnection);
    }
}

HttpReply ScriptedHttpTransport::answer(const Step& step, const HttpRequest& request)
{
    if (const auto* error = std::get_if<TransportError>(&step.answer))
        throw *error;
    HttpReply result = std::holds_alternative<HttpReply>(step.answer) ? std::get<HttpReply>(step.answer)
                                                                      : std::get<Handler>(step.answer)(request);
    if (result.url.isEmpty())
        result.url = request.url;
    return result;
}

QCoro::Task<HttpReply> ScriptedHttpTransport::send(HttpRequest request, CancelToken cancel)
{
    m_requests.append(request);
    ++m_answering;
    const auto answered = qScopeGuard([self = QPointer<ScriptedHttpTransport>(this)] {
        if (self)
            --self->m_answering;
    });
    if (cancel.isCancelled())
        throw TransportError::ofTransport(TransportError::cancelled);

    Step step;
    if (!m_steps.empty()) {
        step = std::move(m_steps.front());
        m_steps.pop_front();
    } else if (m_fallback) {
        step = {m_fallback, Hold::no};
    } else {
        ADD_FAILURE() << "unscripted request: " << request.method.constData() << ' '
                      << request.url.toString().toStdString();
        throw TransportError::ofTransport(TransportError::notStarted);
    }

    if (step.hold == Hold::untilReleased) {
        ++m_waiting;
        const quint64 releasesBefore = m_releases;
        QPointer<ScriptedHttpTransport> self(this);
        auto waiter = std::make_shared<Waiter>();
        m_waiters.push_back(waiter);
        // Also runs when the request is dropped while it waits.
        const auto leave = qScopeGuard([self, waiter] {
            waiter->handle = {};
            if (!self)
                return;
            --self->m_waiting;
            std::erase(self->m_waiters, waiter);
        });
        const auto subscription = cancel.onCancel([self] {
            if (self)
                QMetaObject::invokeMethod(self.data(), &ScriptedHttpTransport::wakeWaiters, Qt::QueuedConnection);
        });
        while (m_releases == releasesBefore && !cancel.isCancelled())
            co_await Suspend{waiter.get()};
    } else {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    if (cancel.isCancelled())
        throw TransportError::ofTransport(TransportError::cancelled);
    co_return answer(step, request);
}

} // namespace testsupport
