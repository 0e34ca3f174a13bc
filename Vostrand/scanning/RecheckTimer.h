#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vostrand {

// A repeating timer on the GUI thread, behind an interface so that tests fire ticks by hand instead of waiting.
class RecheckTimer {
public:
    virtual ~RecheckTimer() = default;
    // (Re)starts the timer; `tick` runs on the GUI thread every `interval` until stop().
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    // Harmless when not running; safe to call from inside `tick`.
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // A QTimer-backed timer.
    static std::unique_ptr<RecheckTimer> create();
};

} // namespace vostrand
