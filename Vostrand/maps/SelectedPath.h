#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <unordered_set>

namespace vostrand {

using NodeIdSet = std::unordered_set<FileNode::Id>;

// The ids of the selected node and each of its ancestors up to and including `scanRoot`: the folders the treemap
// expands beyond its normal depth. Empty when nothing or the scan root itself is selected.
NodeIdSet selectedPathIds(const FileNode* selected, const FileNode& scanRoot);

} // namespace vostrand
