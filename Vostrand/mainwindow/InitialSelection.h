#pragma once

#include "Vostrand/scanning/NodeRef.h"

#include <string>
#include <string_view>

namespace vostrand::InitialSelection {

// The node at an absolute path (bytes) in the tree below `root`, or a null ref. Both paths are standardized first
// ("." and ".." folded, doubled and trailing slashes dropped); the root's own path gives the root.
NodeRef descendantNode(std::string_view path, const NodeRef& root);

// The first selection after a scan or a cache reopening of `scanPath`: nothing for a folder; for the whole drive
// ("/"), the first of the home folder, "/home", "/Applications" and "/Library" that is a folder with children.
NodeRef preferredInitialDisplayNode(const NodeRef& root, std::string_view scanPath, const std::string& homePath);

// Whether a path means the whole startup volume: its standardized bytes are "/".
bool isWholeDrive(std::string_view path);

} // namespace vostrand::InitialSelection
