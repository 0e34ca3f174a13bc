/*
 * Climbs parent links from the selected node, collecting ids, and stops after adding the scan root
 * or running out of parents.
 */
#include "Vostrand/maps/SelectedPath.h"

namespace vostrand {

NodeIdSet selectedPathIds(const FileNode* selected, const FileNode& scanRoot)
{
    NodeIdSet ids;
    if (!selected || selected->id() == scanRoot.id())
        return ids;
    for (const FileNode* n = selected; n; n = n->parent()) {
        ids.insert(n->id());
        if (n->id() == scanRoot.id())
            break;
    }
    return ids;
}

} // namespace vostrand
