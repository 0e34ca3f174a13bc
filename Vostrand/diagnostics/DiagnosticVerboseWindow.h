#pragma once

#include "Vostrand/diagnostics/LogLevel.h"

#include "Platform/Clock.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace vostrand {

// The log's threshold and its verbose window: verbose lowers the threshold to debug for at most 24 hours from the
// moment it was switched on. Any thread may call; one lock guards both fields and is never held while another is.
class DiagnosticVerboseWindow final {
public:
    static constexpr std::chrono::seconds maxDuration{86400};

    explicit DiagnosticVerboseWindow(const platform::Clock& clock);

    void setEnabled(bool on);
    // Runs the expiry rule first.
    bool isEnabled();
    // Back to info once more than maxDuration has passed since verbose was switched on; a clock set back keeps it open.
    void checkExpiry();
    LogLevel minLevel() const;

private:
    void expireLocked();

    const platform::Clock& m_clock;
    mutable std::mutex m_lock;
    LogLevel m_minLevel = LogLevel::info;
    std::optional<platform::Clock::TimePoint> m_enabledAt;
};

} // namespace vostrand
