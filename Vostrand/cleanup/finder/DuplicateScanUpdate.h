#pragma once

#include "Vostrand/cleanup/finder/DuplicateGroup.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace vostrand {

struct DuplicateScanProgress {
    std::int64_t filesExamined = 0;  // candidates whose prefix stage is done, read or not
    std::int64_t filesToExamine = 0; // files in size buckets of two or more; fixed for a search
    std::int64_t groupsFound = 0;
    std::uint64_t bytesWasted = 0;

    bool operator==(const DuplicateScanProgress&) const = default;
};

// The groups, largest waste first (ties in the walk order of their first files).
struct DuplicateScanCompleted {
    std::vector<DuplicateGroup> groups;

    bool operator==(const DuplicateScanCompleted&) const = default;
};

struct DuplicateScanCancelled {
    bool operator==(const DuplicateScanCancelled&) const = default;
};

// A search's stream: progress elements, then exactly one terminal element (completed or cancelled).
using DuplicateScanUpdate = std::variant<DuplicateScanProgress, DuplicateScanCompleted, DuplicateScanCancelled>;

inline bool isTerminal(const DuplicateScanUpdate& update)
{
    return !std::holds_alternative<DuplicateScanProgress>(update);
}

} // namespace vostrand
