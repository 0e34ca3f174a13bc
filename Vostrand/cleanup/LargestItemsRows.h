#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <QString>

#include <atomic>
#include <vector>

namespace vostrand {

// One comparator of the table's sort order: a column key and a direction (forward is ascending).
struct LargestItemsSort {
    enum class Key { name, size };
    Key key = Key::size;
    bool reverse = true;
    bool operator==(const LargestItemsSort&) const = default;
};

// The rows of the largest-items table for one node: without a filter its children in stored order, with one every
// item below it whose name contains the filter (case ignored), in depth-first pre-order; then sorted stably by the
// comparators in order (size, largest first, when there are none). The node itself is never a row.
//
// Pure and blocking: runs on the thread pool over an immutable tree. `cancelled`, when given and set, ends the
// work early (the result is then incomplete and must be dropped).
std::vector<const FileNode*> deriveLargestItemsRows(const FileNode& root, const QString& filter,
                                                    const std::vector<LargestItemsSort>& order,
                                                    const std::atomic<bool>* cancelled = nullptr);

// Whether a name (raw bytes, decoded lossily) contains the filter, letter case ignored.
bool nameMatchesFilter(std::string_view name, const QString& filter);

} // namespace vostrand
