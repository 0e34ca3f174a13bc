/*
 * Finds nodes by id, but accepts only the root with a limited number of levels below it, the
 * selected node with its ancestors, and the selected node's children. It keeps plain pointers, so
 * the nodes must outlive it.
 */
#include "Vostrand/maps/MapNodeIndex.h"

#include <algorithm>

namespace vostrand {

namespace {

bool idLess(const FileNode* a, FileNode::Id id)
{
    return a->id() < id;
}

} // namespace

MapNodeIndex::MapNodeIndex(const FileNode& root, int levels, const FileNode* selected)
    : m_root(&root)
    , m_levels(std::max(levels, 0))
    , m_selected(selected)
{
    for (const FileNode* n = selected; n; n = n->parent()) {
        m_selectedChain.push_back(n);
        // A selection outside the root never meets this, and its chain runs to the top of its
        // tree.
        if (n->id() == root.id())
            break;
    }
    std::sort(m_selectedChain.begin(), m_selectedChain.end(),
              [](const FileNode* a, const FileNode* b) { return a->id() < b->id(); });
}

const FileNode* MapNodeIndex::find(FileNode::Id id) const
{
    if (!m_root)
        return nullptr;
    if (m_selected) {
        const auto it = std::lower_bound(m_selectedChain.begin(), m_selectedChain.end(), id, idLess);
        if (it != m_selectedChain.end() && (*it)->id() == id)
            return *it;
        // Children of the selection count however deep they lie below the root.
        const FileNode* n = m_selected->tree().node(id);
        if (n && n->parent() == m_selected)
            return n;
    }
    const FileNode* n = m_root->tree().node(id);
    if (!n)
        return nullptr;
    const FileNode* ancestor = n;
    // With 2 levels, a grandchild meets the root at step 2 and is accepted; its own child is still
    // one short there and is refused.
    for (int steps = 0; ancestor; ++steps) {
        if (ancestor == m_root)
            return n;
        if (steps == m_levels)
            break;
        ancestor = ancestor->parent();
    }
    return nullptr;
}

bool MapNodeIndex::isInSubtree(FileNode::Id id, const FileNode& subtreeRoot) const
{
    if (id == subtreeRoot.id())
        return true;
    const FileNode* n = find(id);
    if (!n)
        return false;
    for (const FileNode* ancestor = n->parent(); ancestor; ancestor = ancestor->parent()) {
        if (ancestor == &subtreeRoot)
            return true;
    }
    return false;
}

} // namespace vostrand
