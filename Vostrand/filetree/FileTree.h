#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrand {

class FileTree;

// One item of a scanned tree: a file, folder, symbolic link or package. Nodes live in their tree's arena and are
// immutable; hold `const FileNode*` only while the owning tree (usually a `std::shared_ptr<const FileTree>`) lives.
// Children are contiguous and sorted by size, largest first, equal sizes in the order they were met (TreeLayout).
class FileNode {
public:
    // Unique across every tree of the process: the tree's serial in the high half, the node's index in the low.
    using Id = std::uint64_t;

    // A node finds its tree through its place in the tree's array, so it exists only there.
    FileNode(const FileNode&) = delete;
    FileNode& operator=(const FileNode&) = delete;

    Id id() const { return (static_cast<Id>(header().serial) << 32) | m_index; }
    // Raw bytes of the last path component (Linux names need not be UTF-8); for the root, its display name.
    std::string_view name() const { return {header().names + m_nameOffset, m_nameLength}; }
    // The item's location as bytes, built from the tree's root path and the names up the parent chain.
    std::string path() const;
    bool isDirectory() const { return m_isDirectory; }
    // Links up to the root (0 in a tree rebuilt from the cache): read rarely, so not stored.
    int depth() const;
    std::uint64_t size() const { return m_size; }
    std::int64_t fileCount() const { return m_fileCount; }
    std::int64_t directoryCount() const { return m_directoryCount; }
    std::span<const FileNode> children() const { return {first() + m_firstChild, m_childCount}; }
    const FileNode* parent() const { return isRoot() ? nullptr : first() + m_parent; }
    bool isRoot() const { return m_parent == kNone; }
    const FileTree& tree() const { return *header().tree; }
    // Position in the tree's arena (the root is 0).
    std::uint32_t index() const { return m_index; }

    // Share of the parent's size; 1.0 for the root and for a child of an empty parent.
    double fractionOfParent() const;
    // The children when this is a folder with at least one child, else nothing (no disclosure control).
    std::optional<std::span<const FileNode>> outlineChildren() const;

private:
    friend class FileTree;
    friend class TreeLayout; // the one writer of a tree's nodes
    static constexpr std::uint32_t kNone = UINT32_MAX;

    FileNode() = default;

    // What every node reads of its tree, in the node-sized slot before the first node: one load away.
    struct Header {
        const FileTree* tree = nullptr;
        const char* names = "";
        std::uint32_t serial = 0;
    };
    const FileNode* first() const { return this - m_index; }
    const Header& header() const
    {
        const std::byte* slot = reinterpret_cast<const std::byte*>(first()) - sizeof(FileNode);
        return *std::launder(reinterpret_cast<const Header*>(slot));
    }

    // 40 bytes a node. Counts fit 32 bits because a tree holds fewer than 2^32 nodes.
    std::uint64_t m_size = 0;
    std::uint32_t m_index = 0;
    std::uint32_t m_fileCount = 0;
    std::uint32_t m_directoryCount = 0;
    std::uint32_t m_parent = kNone;
    std::uint32_t m_firstChild = 0;
    std::uint32_t m_childCount = 0;
    std::uint32_t m_nameOffset = 0;
    std::uint16_t m_nameLength = 0;
    bool m_isDirectory = false;
};

// A finished, immutable tree. Nodes are stored breadth-first, so the root is nodes()[0] and every folder's
// children are one contiguous run. Safe to read from any thread once handed out.
class FileTree {
public:
    FileTree(const FileTree&) = delete;
    FileTree& operator=(const FileTree&) = delete;

    const FileNode& root() const { return m_nodes.data[0]; }
    // The scanned location as given to the engine (one trailing "/" removed unless it is "/").
    const std::string& rootPath() const { return m_rootPath; }
    std::span<const FileNode> nodes() const { return {m_nodes.data, m_nodes.size}; }
    std::size_t nodeCount() const { return m_nodes.size; }
    std::uint32_t serial() const { return m_serial; }
    // The node with this id when it belongs to this tree, else nullptr.
    const FileNode* node(FileNode::Id id) const;

private:
    friend class FileNode;
    friend class TreeLayout; // the one writer of a tree's nodes
    FileTree() = default;
    // The shared pointer's deleter: a tree with mapped blocks goes to platform::releaseLater, a small one at once.
    static void destroy(FileTree* tree);

    // A large tree's nodes are a mapping of their own, which a scan may have mapped while it walked. The
    // allocation starts one node-sized slot before `data`, for the header the nodes read.
    struct Nodes {
        Nodes() = default;
        ~Nodes();
        Nodes(const Nodes&) = delete;
        Nodes& operator=(const Nodes&) = delete;

        static constexpr std::size_t kHeaderBytes = sizeof(FileNode);
        static_assert(sizeof(FileNode::Header) <= kHeaderBytes && alignof(FileNode::Header) <= alignof(FileNode));

        // Takes over an allocation of kHeaderBytes and room for `count` nodes, not constructed yet.
        void adopt(std::byte* block, std::size_t count, std::size_t mapped);

        FileNode* data = nullptr;
        std::size_t size = 0;
        std::size_t mappedBytes = 0; // 0: from the heap
    };
    // The names, in a string or in the mapping a scan stored them in as it walked (taken over, not copied).
    struct Names {
        Names() = default;
        ~Names();
        Names(const Names&) = delete;
        Names& operator=(const Names&) = delete;

        std::string_view view() const { return {m_data, m_size}; }
        void take(std::string names);
        void takeMapping(const char* base, std::size_t size, std::size_t mappedBytes);
        bool isMapped() const { return m_mappedBytes > 0; }

    private:
        std::string m_owned;
        const char* m_data = "";
        std::size_t m_size = 0;
        std::size_t m_mappedBytes = 0; // 0: m_owned holds them
    };

    std::uint32_t m_serial = 0;
    bool m_depthsZero = false; // rebuilt from the cache, which keeps no depths
    std::string m_rootPath;
    Nodes m_nodes;
    Names m_names;
};

using FileTreePtr = std::shared_ptr<const FileTree>;

} // namespace vostrand
