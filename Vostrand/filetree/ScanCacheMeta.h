#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrand {

// The summary written beside every cached tree (the ".meta.json" sidecar). The main window reads it on its own to
// tell why a cached scan was not used, so its JSON form is public and fixed:
//   {"rootPath":"/home/a","scannedAt":"2026-01-02T03:04:05Z","ttlHours":24,"totalSize":1,"fileCount":2,
//    "directoryCount":3}
// Keys in that order, no blanks, "scannedAt" in whole seconds. Reading requires all six keys, ignores others, and
// refuses a date with fractional seconds or in any other form.
struct ScanCacheMeta {
    using TimePoint = std::chrono::system_clock::time_point;

    std::string rootPath; // standardized path of the scanned root, as bytes
    TimePoint scannedAt;
    std::int64_t ttlHours = 0;
    std::uint64_t totalSize = 0;
    std::int64_t fileCount = 0;
    std::int64_t directoryCount = 0;

    // A root path that is not UTF-8 is written with replacement characters: JSON holds text only.
    std::string toJson() const;
    static std::optional<ScanCacheMeta> fromJson(std::string_view json);

    // "2026-01-02T03:04:05Z": internet date-time in UTC, whole seconds.
    static std::string formatDate(TimePoint time);
    // Accepts exactly the internet date-time form without fractional seconds ("Z" or a "+hh:mm" offset).
    static std::optional<TimePoint> parseDate(std::string_view text);

    bool operator==(const ScanCacheMeta&) const = default;
};

} // namespace vostrand
