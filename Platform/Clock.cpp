/*
 * Wraps the standard wall and steady clocks in one shared object, handed out by reference or
 * handle.
 */
#include "Platform/Clock.h"

namespace platform {

namespace {
class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
};
} // namespace

Clock& Clock::system()
{
    // Concurrent first calls get the same object: a local static is initialised once.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

std::shared_ptr<const Clock> Clock::systemShared()
{
    // Owns nothing: the clock is never destroyed.
    return std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &system());
}

} // namespace platform
