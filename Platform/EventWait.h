#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Runs the calling thread's event loop until `done` holds or `deadline` passes; true when `done` held. For waits
// whose answer arrives through the event loop (a reply on the wire) after the application's own loop has ended.
//
// It takes no user input and does not start a QEventLoop: a quit asked for meanwhile (a second Ctrl+Q, a signal)
// ends every running QEventLoop and leaves the next one returning at once, which would turn a wait into a spin. It
// looks at `done` at least every few milliseconds, so a condition set by another thread is seen without an event.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

// What is left until `deadline`, rounded up to whole milliseconds; zero once it has passed. For calls that take a
// wait rather than a deadline.
std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline);

} // namespace platform
