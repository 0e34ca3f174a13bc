#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <vector>

namespace vostrand {

// The lookup from the node ids that tiles and segments carry to their nodes. It resolves exactly the nodes a map may
// show details for: `root` and every node up to `levels` below it, and, when a node is selected, that node, its
// ancestors up to `root` and its direct children. Ids outside that set (deep nodes beside the selected path, the
// "Other" tile, nodes of another tree) resolve to nothing.
//
// Nothing is copied: ids resolve through the tree's arena and membership is checked by walking at most `levels`
// parent links, so building costs the length of the selected path whatever the size of the tree. The index points
// into the tree; keep the tree alive while using it. Immutable once built, so any thread may read it.
class MapNodeIndex {
public:
    static constexpr int kDefaultLevels = 5;

    // Resolves nothing (no layout applied yet).
    MapNodeIndex() = default;
    explicit MapNodeIndex(const FileNode& root, int levels = kDefaultLevels, const FileNode* selected = nullptr);

    bool isEmpty() const { return m_root == nullptr; }
    const FileNode* find(FileNode::Id id) const;
    bool contains(FileNode::Id id) const { return find(id) != nullptr; }

    // True for `subtreeRoot` itself and for every node below it that this index resolves: the part of a selected
    // subtree the maps keep undimmed. Costs the node's depth below the subtree, not the subtree's size.
    bool isInSubtree(FileNode::Id id, const FileNode& subtreeRoot) const;

private:
    const FileNode* m_root = nullptr;
    int m_levels = 0;
    const FileNode* m_selected = nullptr;
    // The selected node and its ancestors up to the root, sorted by id.
    std::vector<const FileNode*> m_selectedChain;
};

} // namespace vostrand
