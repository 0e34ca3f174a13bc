#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vostrand {

// Counters of a running scan, copied into every progress element. Paths are raw bytes.
struct ScanProgress {
    // The item being processed when the record was taken; in the final record, the scan root.
    std::string currentPath;
    std::int64_t filesScanned = 0; // files, symbolic links and packages
    std::int64_t foldersScanned = 0;
    std::uint64_t bytesScanned = 0; // logical sizes
    std::chrono::system_clock::time_point startTime;
    // Unreadable items and folders left out for lack of Full Disk Access.
    std::int64_t skippedItems = 0;

    bool operator==(const ScanProgress&) const = default;
};

} // namespace vostrand
