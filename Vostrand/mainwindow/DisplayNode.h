#pragma once

#include "Vostrand/scanning/NodeRef.h"

namespace vostrand {

// The folder the list, the duplicates pane and the sunburst show: the selection when it is a folder, else its
// nearest folder above it, else the root. A null root gives a null node; a selection from another tree counts as none.
NodeRef displayNode(const NodeRef& root, const NodeRef& selected);

} // namespace vostrand
