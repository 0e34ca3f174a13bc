#pragma once

#include "Vostrand/filetree/FileTree.h"

namespace vostrand {

// A fresh id for a tile or segment, unique for the life of the process. Its top bit is set, which no node id of a
// tree carries (their high half is a tree serial), so an id made here never looks up a node.
FileNode::Id newMapItemId();

} // namespace vostrand
