#pragma once

#include "Platform/Clock.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vostrand {

// How the most recent scan of this process ended, for the diagnostic report. Nothing is persisted.
// Threads: the scan flow records on the GUI thread; snapshot() may be read from any thread and is never torn.
class VostrandScanStats final {
public:
    struct Snapshot {
        std::optional<std::chrono::system_clock::time_point> lastCompletedAt;
        std::optional<std::int64_t> lastDriveCount;
        std::optional<std::int64_t> lastTotalFiles; // absent after a failure
        std::optional<bool> lastFailed;

        bool operator==(const Snapshot&) const = default;
    };

    // The process-wide instance, created on first use with the system clock.
    static VostrandScanStats& shared();

    explicit VostrandScanStats(const platform::Clock& clock);
    VostrandScanStats(const VostrandScanStats&) = delete;
    VostrandScanStats& operator=(const VostrandScanStats&) = delete;

    // Each call overwrites all four values, so they always describe exactly one scan (or none).
    void recordCompletion(std::int64_t fileCount, std::int64_t driveCount);
    void recordFailure(std::int64_t driveCount);

    Snapshot snapshot() const;

private:
    const platform::Clock& m_clock;
    mutable std::mutex m_lock;
    Snapshot m_last;
};

} // namespace vostrand
