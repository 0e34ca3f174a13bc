/*
 * Picks the folder to show by climbing from the selection through its parents, falling back to the
 * root when none is a directory.
 */
#include "Vostrand/mainwindow/DisplayNode.h"

namespace vostrand {

NodeRef displayNode(const NodeRef& root, const NodeRef& selected)
{
    if (!root)
        return {};
    if (!selected || selected.tree() != root.tree())
        return root;
    if (selected->isDirectory())
        return selected;
    for (NodeRef up = selected.parent(); up; up = up.parent()) {
        if (up->isDirectory())
            return up;
    }
    return root;
}

} // namespace vostrand
