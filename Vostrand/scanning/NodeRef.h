#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <QMetaType>
#include <QObject>

#include <cstdint>

namespace vostrand {

// The node handle every view, model and QML binding shares: it keeps its tree alive, so a node held by a view, the
// selection history or a layout task stays valid while a new scan replaces the tree. Two refs are equal when they
// name the same node of the same tree (ids differ per scan and per cache load). A null ref names nothing.
class NodeRef {
    Q_GADGET
    Q_PROPERTY(bool isNull READ isNull)

public:
    NodeRef() = default;
    NodeRef(FileTreePtr tree, std::uint32_t index) : m_tree(std::move(tree)), m_index(index)
    {
        if (m_tree && m_index >= m_tree->nodeCount())
            m_tree.reset();
    }
    // `node` must belong to `tree`.
    NodeRef(FileTreePtr tree, const FileNode* node)
        : NodeRef(node ? std::move(tree) : FileTreePtr{}, node ? node->index() : 0)
    {
    }
    static NodeRef root(FileTreePtr tree) { return tree ? NodeRef(std::move(tree), 0u) : NodeRef(); }

    bool isNull() const { return !m_tree; }
    explicit operator bool() const { return !isNull(); }
    const FileNode* node() const { return m_tree ? &m_tree->nodes()[m_index] : nullptr; }
    const FileNode* operator->() const { return node(); }
    const FileTreePtr& tree() const { return m_tree; }
    std::uint32_t index() const { return m_index; }
    FileNode::Id id() const { return m_tree ? node()->id() : 0; }

    NodeRef parent() const
    {
        const FileNode* p = m_tree ? node()->parent() : nullptr;
        return p ? NodeRef(m_tree, p->index()) : NodeRef();
    }
    // Another node of the same tree (nullptr gives a null ref).
    NodeRef sibling(const FileNode* other) const { return NodeRef(other ? m_tree : FileTreePtr{}, other); }

    friend bool operator==(const NodeRef& a, const NodeRef& b)
    {
        return a.isNull() == b.isNull() && (a.isNull() || a.id() == b.id());
    }

private:
    FileTreePtr m_tree;
    std::uint32_t m_index = 0;
};

} // namespace vostrand

Q_DECLARE_METATYPE(vostrand::NodeRef)
