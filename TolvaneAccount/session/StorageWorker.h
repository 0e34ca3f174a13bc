#pragma once

#include "Platform/JobThread.h"
#include "Platform/OffThread.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace tolvane {

// One thread of its own for the calls into a storage that may block without end: a Secret Service call waits for
// an unlock or a collection-creation prompt as long as no one answers it, or for a bus time-out when the service
// does not answer at all. Such a call must hold neither the GUI thread (the window, the scan) nor the global thread
// pool (whose end at quit waits for every task in it), so the account's storage work runs here and nowhere else.
//
// Jobs run on a platform::JobThread, one at a time in the order they were given: a write given after a read sees what
// the read saw, two writes land in their order, and a job given before the owner went (a session written just before
// quit) still runs. A job stuck in a call is never interrupted; the quit path settles every job thread for a bounded
// wait and, when it runs out, ends the process without the destructors that would run beside that call.
//
// Threads: any thread may give jobs and settle. A coroutine that awaits run() resumes on its own thread (the GUI
// thread for the account manager), with the job's result or with what the job threw.
class StorageWorker {
public:
    // `name` names the thread, as in platform::JobThread.
    explicit StorageWorker(std::string name = "storage")
        : m_thread(std::move(name))
    {
    }

    // Queues `job`; it runs after every job given before it.
    void post(std::function<void()> job) { m_thread.post(std::move(job)); }

    // The same as a future that finishes when the job has run, holding its result. A job given here must not
    // throw; one that does finishes the future without a result.
    template <class F>
    auto future(F job) -> QFuture<std::invoke_result_t<F>>
    {
        using T = std::invoke_result_t<F>;
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> result = promise->future();
        promise->start();
        post([promise, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<T>)
                    job();
                else
                    promise->addResult(job());
            } catch (...) {
            }
            promise->finish();
        });
        return result;
    }

    // Runs `job` here and resumes the awaiting coroutine on its own thread with the result, or rethrows what the
    // job threw.
    template <class F>
    auto run(F job) -> QCoro::Task<std::invoke_result_t<F>>
    {
        using T = std::invoke_result_t<F>;
        // Made before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
        QFuture<platform::CallOutcome<T>> pending =
            future([job = std::move(job)]() mutable { return platform::CallOutcome<T>::capture(job); });
        platform::CallOutcome<T> outcome = co_await pending;
        co_return outcome.take();
    }

    // Waits at most `limit` for every job given so far to finish; true when none is queued or running.
    bool settle(std::chrono::milliseconds limit) const { return m_thread.settle(limit); }
    bool isIdle() const { return m_thread.isIdle(); }

private:
    platform::JobThread m_thread;
};

} // namespace tolvane
