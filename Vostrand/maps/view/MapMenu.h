#pragma once

#include "Vostrand/core/CanvasMenuEntry.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QString>

#include <functional>
#include <vector>

namespace vostrand {

class ItemMenu;

// The context menu both disk maps show for a node: the shared item menu, with "Zoom Into Folder" (which selects the
// node) for a folder that has children.
namespace MapMenu {

std::vector<CanvasMenuEntry> entries(const ItemMenu& menu, const NodeRef& node,
                                     std::function<void(const NodeRef&)> select);

// A node's name for display and for "Copy Name": its bytes decoded as UTF-8, invalid sequences replaced.
QString nodeName(const NodeRef& node);

} // namespace MapMenu

} // namespace vostrand
