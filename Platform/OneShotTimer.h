#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// Runs a function once after a delay, on the thread that started it (that thread needs a Qt event loop). Behind an
// interface so that tests fire it by hand instead of waiting.
//
// Destroying the timer, stop() or a new start() drop a pending shot; the function never runs after that.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    // (Re)starts the timer: `fire` runs once, `delay` from now, unless stopped first.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Harmless when nothing is pending; safe to call from inside `fire`.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // A QTimer-backed timer.
    static std::unique_ptr<OneShotTimer> create();
};

// Makes a new, idle timer each call (for owners that keep several shots pending at once).
using OneShotTimerFactory = std::function<std::unique_ptr<OneShotTimer>()>;

inline OneShotTimerFactory systemOneShotTimers()
{
    return [] { return OneShotTimer::create(); };
}

} // namespace platform
