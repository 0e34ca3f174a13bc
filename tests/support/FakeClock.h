/*
 * Keeps one atomic tick count behind both the wall clock and the steady clock, so set() and
 * advance() move the two together and real time passing changes neither.
 */
#pragma once

#include "Platform/Clock.h"

#include <atomic>
#include <chrono>

namespace testsupport {

// A clock that moves only when told. Starts at 2026-01-01 00:00:00 UTC unless given another time.
class FakeClock final : public platform::Clock {
public:
    FakeClock()
        : FakeClock(TimePoint(std::chrono::seconds(1767225600)))
    {
    }
    explicit FakeClock(TimePoint start)
        : m_nanos(start.time_since_epoch().count())
    {
    }

    TimePoint now() const override { return TimePoint(TimePoint::duration(m_nanos.load())); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        // Derived from now(), so advancing by 5 s adds 5 s here too and code that measures
        // intervals sees the test's time.
        return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            now().time_since_epoch()));
    }

    void set(TimePoint t) { m_nanos = t.time_since_epoch().count(); }
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> by)
    {
        m_nanos += std::chrono::duration_cast<TimePoint::duration>(by).count();
    }

private:
    std::atomic<TimePoint::duration::rep> m_nanos;
};

} // namespace testsupport
