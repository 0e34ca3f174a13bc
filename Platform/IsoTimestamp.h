#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vostrand {

// UTC timestamps in the log's form "2026-12-13T03:50:16.123Z". The formatter is plain arithmetic (no locale, no
// time-zone lock), so the crash signal handler may call it.
class IsoTimestamp final {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr std::size_t length = 24;

    // Writes exactly `length` characters (no terminator) and returns `length`. Async-signal-safe.
    static std::size_t formatMillis(std::int64_t millisSinceEpoch, char* out) noexcept;
    static std::size_t format(TimePoint time, char* out) noexcept;

    // Accepts the form above, with or without the fraction (1 to 9 digits are read, kept to milliseconds).
    static std::optional<TimePoint> parse(std::string_view text);

    IsoTimestamp() = delete;
};

} // namespace vostrand
