#pragma once

#include "Vostrand/filetree/FileTree.h"
#include "Vostrand/filetree/ScanError.h"
#include "Vostrand/filetree/ScanProgress.h"

#include <variant>

namespace vostrand {

// The finished tree; the engine never touches it again.
struct ScanCompleted {
    FileTreePtr tree;

    bool operator==(const ScanCompleted&) const = default;
};

// The scan was stopped; no tree.
struct ScanCancelled {
    bool operator==(const ScanCancelled&) const = default;
};

// One element of a scan's update stream. A stream carries zero or more progress elements and then exactly one
// terminal element: on success a final progress (the root path and the final totals) followed by ScanCompleted;
// otherwise a ScanError (failed) or ScanCancelled. Nothing follows the terminal element.
using ScanUpdate = std::variant<ScanProgress, ScanCompleted, ScanError, ScanCancelled>;

inline bool isTerminal(const ScanUpdate& update)
{
    return !std::holds_alternative<ScanProgress>(update);
}

} // namespace vostrand
