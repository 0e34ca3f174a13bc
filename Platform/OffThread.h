#pragma once

#include "Platform/HandOverMark.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace platform {

// The result of one call, or what it threw, carried from the thread that made the call to the one that awaits it.
template <class T>
struct CallOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;

    template <class F>
    static CallOutcome capture(F& work)
    {
        CallOutcome outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                outcome.value = true;
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    // The value, or rethrows what the call threw.
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*value);
    }
};

// Runs one blocking call (a statvfs, a large read) on the global thread pool and resumes the calling coroutine on
// its own thread with the result, or rethrows what the call threw. For GUI-thread callers that must not stall while
// the call waits. Not for a call that may never come back (a Secret Service prompt): the pool's end at quit waits for
// it. `work` must be safe to run on another thread: capture values, not references into the caller's frame unless it
// outlives the task.
template <class F>
auto offThread(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    // A job of our own rather than QtConcurrent::run, whose task is made inside Qt where no hand-over mark fits.
    // The future is made before the co_await: GCC 12 destroys temporaries of a co_await expression twice, which
    // freed the captures of `work` early.
    auto promise = std::make_shared<QPromise<CallOutcome<T>>>();
    QFuture<CallOutcome<T>> future = promise->future();
    promise->start();
    std::function<void()> job = [promise, work = std::move(work)]() mutable {
        markTakenOver(QThreadPool::globalInstance());
        promise->addResult(CallOutcome<T>::capture(work));
        promise->finish();
    };
    markHandedOver(QThreadPool::globalInstance());
    QThreadPool::globalInstance()->start(std::move(job));
    CallOutcome<T> outcome = co_await future;
    co_return outcome.take();
}

} // namespace platform
