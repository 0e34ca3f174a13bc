/*
 * Answers questions about a node that need its tree, and releases the tree's memory. Paths and
 * depths are worked out by walking parent links up to the root, as nodes do not store them. Nodes
 * and names each come from the heap or from a mapping, and a mapped size above 0 tells the
 * destructors which way to release them. destroy() checks the same sizes to decide whether to hand
 * the deletion to platform::releaseLater().
 */
#include "Vostrand/filetree/FileTree.h"

#include "Platform/LateRelease.h"
#include "Platform/MemoryMapping.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace vostrand {

int FileNode::depth() const
{
    if (header().tree->m_depthsZero)
        return 0;
    int depth = 0;
    for (const FileNode* n = this; !n->isRoot(); n = n->parent())
        ++depth;
    return depth;
}

std::string FileNode::path() const
{
    const FileTree& tree = this->tree();
    if (isRoot())
        return tree.m_rootPath;
    std::vector<const FileNode*> chain;
    std::size_t length = tree.m_rootPath.size();
    for (const FileNode* n = this; !n->isRoot(); n = n->parent()) {
        chain.push_back(n);
        length += 1 + n->m_nameLength;
    }
    std::string result;
    result.reserve(length);
    result = tree.m_rootPath;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A root path of "/" brings its own slash: "/" and "usr" give "/usr", not "//usr".
        if (result.empty() || result.back() != '/')
            result.push_back('/');
        result.append((*it)->name());
    }
    return result;
}

double FileNode::fractionOfParent() const
{
    const FileNode* p = parent();
    if (!p || p->size() == 0)
        return 1.0;
    return static_cast<double>(m_size) / static_cast<double>(p->size());
}

std::optional<std::span<const FileNode>> FileNode::outlineChildren() const
{
    if (!m_isDirectory || m_childCount == 0)
        return std::nullopt;
    return children();
}

const FileNode* FileTree::node(FileNode::Id id) const
{
    // An id of 0x300000005 means tree 3, node 5; an id from another tree ends here, before its
    // index could pick a wrong node.
    if ((id >> 32) != m_serial)
        return nullptr;
    const auto index = static_cast<std::uint32_t>(id & 0xffffffffu);
    return index < m_nodes.size ? &m_nodes.data[index] : nullptr;
}

void FileTree::Nodes::adopt(std::byte* block, std::size_t count, std::size_t mapped)
{
    data = reinterpret_cast<FileNode*>(block + kHeaderBytes);
    size = count;
    mappedBytes = mapped;
}

void FileTree::destroy(FileTree* tree)
{
    if (tree->m_nodes.mappedBytes > 0 || tree->m_names.isMapped())
        platform::releaseLater([tree] { delete tree; });
    else
        delete tree;
}

FileTree::Names::~Names()
{
    if (m_mappedBytes > 0)
        platform::unmapGradually(const_cast<char*>(m_data), m_mappedBytes);
}

void FileTree::Names::take(std::string names)
{
    m_owned = std::move(names);
    // Must follow the move: a short string can keep its bytes inside the string object, so a
    // pointer taken earlier would refer to the wrong place.
    m_data = m_owned.data();
    m_size = m_owned.size();
}

void FileTree::Names::takeMapping(const char* base, std::size_t bytes, std::size_t mappedBytes)
{
    m_data = base;
    m_size = bytes;
    m_mappedBytes = mappedBytes;
}

FileTree::Nodes::~Nodes()
{
    if (!data)
        return;
    // The block begins one header slot before the first node, and that address is the one to
    // release. No node destructor runs, as nodes hold nothing to free.
    std::byte* block = reinterpret_cast<std::byte*>(data) - kHeaderBytes;
    if (mappedBytes > 0)
        platform::unmapGradually(block, mappedBytes);
    else
        ::operator delete(block);
}

} // namespace vostrand
static_assert(sizeof(vostrand::FileNode) == 40, "FileNode grew: every scanned entry pays for it");
