#pragma once

#include <chrono>
#include <memory>

namespace platform {

// The one source of "now" for everything that waits, retries or expires, so tests can move time by hand.
// Implementations must be safe to call from any thread.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Monotonic time for measuring intervals; a fake may return the same value as now().
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

    // The process-wide real clock; never destroyed, so a thread may read it while the process ends.
    static Clock& system();
    // The same as a shared handle, for what keeps its clock by shared ownership (a job that may outlive its owner).
    static std::shared_ptr<const Clock> systemShared();
};

} // namespace platform
