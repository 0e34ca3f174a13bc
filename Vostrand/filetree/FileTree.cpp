#include "Vostrand/filetree/FileTree.h"

#include "Platform/MemoryMapping.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace vostrand {

FileNode::Id FileNode::id() const
{
    return (static_cast<Id>(m_tree->m_serial) << 32) | index();
}

std::uint32_t FileNode::index() const
{
    return static_cast<std::uint32_t>(this - m_tree->m_nodes.data);
}

std::string_view FileNode::name() const
{
    return m_tree->m_names.view().substr(m_nameOffset, m_nameLength);
}

std::string FileNode::path() const
{
    if (isRoot())
        return m_tree->m_rootPath;
    std::vector<const FileNode*> chain;
    std::size_t length = m_tree->m_rootPath.size();
    for (const FileNode* n = this; !n->isRoot(); n = n->parent()) {
        chain.push_back(n);
        length += 1 + n->m_nameLength;
    }
    std::string result;
    result.reserve(length);
    result = m_tree->m_rootPath;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (result.empty() || result.back() != '/')
            result.push_back('/');
        result.append((*it)->name());
    }
    return result;
}

std::span<const FileNode> FileNode::children() const
{
    return m_tree->nodes().subspan(m_firstChild, m_childCount);
}

const FileNode* FileNode::parent() const
{
    return isRoot() ? nullptr : &m_tree->m_nodes.data[m_parent];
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
    if ((id >> 32) != m_serial)
        return nullptr;
    const auto index = static_cast<std::uint32_t>(id & 0xffffffffu);
    return index < m_nodes.size ? &m_nodes.data[index] : nullptr;
}

FileTree::Names::~Names()
{
    if (m_mappedBytes > 0)
        platform::unmapGradually(const_cast<char*>(m_data), m_mappedBytes);
}

void FileTree::Names::take(std::string names)
{
    m_owned = std::move(names);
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
    if (mappedBytes > 0)
        platform::unmapGradually(data, mappedBytes);
    else
        ::operator delete(data);
}

} // namespace vostrand
static_assert(sizeof(vostrand::FileNode) == 48, "FileNode grew: every scanned entry pays for it");
