#pragma once

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

namespace platform {

// Runs one blocking call (a Secret Service request, a statvfs, a large read) on the global thread pool and resumes
// the calling coroutine on its own thread with the result, or rethrows what the call threw. For GUI-thread callers
// that must not stall while the call waits (for instance on an unlock prompt). `work` must be safe to run on
// another thread: capture values, not references into the caller's frame unless it outlives the task.
template <class F>
auto offThread(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using T = std::invoke_result_t<F>;
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };
    // The future is made before the co_await: GCC 12 destroys temporaries of a co_await expression twice, which
    // freed the captures of `work` early.
    auto future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome result;
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                result.value = true;
            } else {
                result.value.emplace(work());
            }
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace platform
