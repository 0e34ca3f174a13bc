#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace testsupport {

// Long enough for a loopback exchange in a sanitizer build; a stuck task then fails its test instead of the run.
inline constexpr int kTaskTimeoutMs = 30000;

// Thrown by waitFor() for a task that did not end in time (after recording a test failure).
struct TaskTimedOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a task to its end in a nested event loop and returns its result or rethrows its exception.
// QCoro 0.8's own waitFor() never returns when the task throws: use this one in tests.
// A task still running after `timeoutMs` fails the test and throws TaskTimedOut. It is left to end (or not) on its
// own: what it writes when it does lives in its own frame, not in this call's.
template <class T>
T waitFor(QCoro::Task<T> task, int timeoutMs = kTaskTimeoutMs)
{
    struct State {
        QEventLoop* loop = nullptr; // while waitFor() waits
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    };
    // No captures: the coroutine's frame holds its parameters, and they outlive this call.
    const auto runner = [](std::shared_ptr<State> state, QCoro::Task<T> awaited) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
                state->result = true;
            } else {
                state->result.emplace(co_await awaited);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (state->loop)
            state->loop->quit();
    };
    const auto state = std::make_shared<State>();
    auto running = runner(state, std::move(task));
    if (!state->done) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        state->loop = &loop;
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        const std::string message = "the awaited task did not end within " + std::to_string(timeoutMs) + " ms";
        ADD_FAILURE() << message;
        throw TaskTimedOut(message);
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

} // namespace testsupport
