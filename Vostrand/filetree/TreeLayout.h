#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace vostrand {

class FileNodeReservation;
class ParallelLoop;

// The one step that fills a tree: it alone allocates a tree's node block and writes its nodes. The builder (both
// scan engines and the plain cache reader) and the parallel cache loader read their records their own way, then
// hand this a source to lay out from:
//
//   allocate(count)  the node block, for exactly the nodes the source will place (a scan's reservation taken over)
//   place(source)    breadth-first, a level at a time, so that every folder's children are one contiguous run and
//                    each level's nodes are filled in parallel; counts taken as the source gives them or summed
//                    from the deepest level up; no recursion, so chains of any depth are safe
//   takeNames(...)   the bytes every node's name offset points into, handed over, not copied
//   finish()         stamps the header every node reads and hands the tree out
//
// A source is a type (a template parameter, so no call per node goes through a table) with these const members,
// called from the loop's threads at once:
//   TreeLayout::Fields fields(TreeLayout::Origin) const                the node's own fields and its child count
//   TreeLayout::Counts counts(TreeLayout::Origin) const                its file and folder counts (Totals::given)
//   void children(TreeLayout::Origin, std::uint32_t count, std::vector<std::uint32_t>& scratch, Place place) const
//                                                                      place(origin) for each child, in tree order
// An origin names where a node comes from: the root is {0, 0}; a source hands out the others. `scratch` is the
// calling thread's, for a source that gathers children before ordering them.
//
// The order of a folder's children is sortBySize()'s, the one order every view shows: largest first, equal sizes
// in record order.
//
// Threads: one layout per tree, on the thread that runs the loop (when one is given).
class TreeLayout {
public:
    struct Origin {
        std::uint32_t piece;
        std::uint32_t record;
    };
    struct Fields {
        std::uint64_t size;
        std::uint32_t nameOffset;
        std::uint16_t nameLength;
        bool isDirectory;
        std::uint32_t childCount;
    };
    struct Counts {
        std::uint32_t files = 0;
        std::uint32_t directories = 0;
    };
    enum class Totals {
        given,  // each node's counts are the source's
        summed, // each folder's counts from its children's: the children that are files and folders, and theirs
    };
    enum class Depth {
        fromRoot, // root 0, each child one more than its parent
        zero,     // every node 0 (a tree rebuilt from the cache)
    };

    // A tree holds fewer nodes than this, so counts and positions fit 32 bits.
    static constexpr std::size_t kMaxNodes = UINT32_MAX;
    // The node block of `count` nodes: one node-sized slot for the header every node reads, then the nodes.
    static constexpr std::size_t blockBytes(std::size_t count)
    {
        return FileTree::Nodes::kHeaderBytes + count * sizeof(FileNode);
    }

    // Slices of `grain` nodes go to the loop's threads when a loop is given.
    TreeLayout(std::string rootPath, Depth depth, ParallelLoop* loop, std::size_t grain);

    // The node block: `reservation`'s when given and large enough (the rest of it goes back), else a mapping of its
    // own or heap memory. Throws std::length_error past kMaxNodes, std::bad_alloc when there is no memory.
    void allocate(std::size_t count, FileNodeReservation* reservation = nullptr);

    template <typename Source>
    void place(const Source& source, Totals totals);

    void takeNames(std::string names);
    // A mapping of `mappedBytes` that the tree unmaps when it goes; its first `bytes` are the names.
    void takeNames(const char* mapping, std::size_t bytes, std::size_t mappedBytes);

    FileTreePtr finish() &&;

    // The order of a folder's children: `records` (indices, whose order is record order) by sizeOf(index), largest
    // first, equal sizes in record order. They must come in record order (a stable sort by size alone then gives it).
    template <typename SizeOf>
    static void sortBySize(std::uint32_t* records, std::uint32_t count, const SizeOf& sizeOf);
    // Whether `records` are in that order already, whatever order they came in.
    template <typename SizeOf>
    static bool inOrder(const std::uint32_t* records, std::uint32_t count, const SizeOf& sizeOf);

    // A serial no other tree of the process has.
    static std::uint32_t newSerial();

private:
    static constexpr std::uint32_t kInsertionSortLimit = 16;

    // The rule itself: x goes before y. larger() is the same for records in record order.
    template <typename SizeOf>
    static auto before(const SizeOf& sizeOf)
    {
        return [&sizeOf](std::uint32_t x, std::uint32_t y) {
            const std::uint64_t sx = sizeOf(x);
            const std::uint64_t sy = sizeOf(y);
            return sx > sy || (sx == sy && x < y);
        };
    }
    template <typename SizeOf>
    static auto larger(const SizeOf& sizeOf)
    {
        return [&sizeOf](std::uint32_t x, std::uint32_t y) { return sizeOf(x) > sizeOf(y); };
    }

    void forEach(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) const;
    void sumCounts();

    std::shared_ptr<FileTree> m_tree;
    std::span<FileNode> m_nodes;
    ParallelLoop* const m_loop;
    const std::size_t m_grain;
    std::vector<std::uint32_t> m_levels; // level k is nodes [m_levels[k], m_levels[k + 1])
};

template <typename SizeOf>
bool TreeLayout::inOrder(const std::uint32_t* records, std::uint32_t count, const SizeOf& sizeOf)
{
    return std::is_sorted(records, records + count, before(sizeOf));
}

template <typename SizeOf>
void TreeLayout::sortBySize(std::uint32_t* records, std::uint32_t count, const SizeOf& sizeOf)
{
    const auto isLarger = larger(sizeOf);
    if (count > kInsertionSortLimit) {
        if (!std::is_sorted(records, records + count, isLarger))
            std::stable_sort(records, records + count, isLarger);
        return;
    }
    // Most folders hold a few entries: a plain insertion sort, stable as well, which finds an ordered run in one pass.
    for (std::uint32_t j = 1; j < count; ++j) {
        const std::uint32_t moving = records[j];
        std::uint32_t k = j;
        for (; k > 0 && isLarger(moving, records[k - 1]); --k)
            records[k] = records[k - 1];
        records[k] = moving;
    }
}

// A level's nodes first hold where they come from (the piece in m_directoryCount, the record in m_firstChild), then
// take their own fields (the record waiting in m_fileCount while m_firstChild gets the children's position), then
// place their children, in order, as the next level. Each node is constructed where its parent places it, so the
// block is written in one pass.
template <typename Source>
void TreeLayout::place(const Source& source, Totals totals)
{
    const std::span<FileNode> nodes = m_nodes;
    m_levels = {0, 1};
    FileNode* root = new (&nodes[0]) FileNode;
    root->m_directoryCount = 0;
    root->m_firstChild = 0;
    root->m_parent = FileNode::kNone;
    for (;;) {
        const std::uint32_t levelFirst = m_levels[m_levels.size() - 2];
        const std::uint32_t levelLast = m_levels.back();
        forEach(levelLast - levelFirst, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = levelFirst + begin; i < levelFirst + end; ++i) {
                FileNode& n = nodes[i];
                const Fields f = source.fields(Origin{n.m_directoryCount, n.m_firstChild});
                n.m_index = static_cast<std::uint32_t>(i);
                n.m_size = f.size;
                n.m_nameOffset = f.nameOffset;
                n.m_nameLength = f.nameLength;
                n.m_isDirectory = f.isDirectory;
                n.m_childCount = f.childCount;
                n.m_fileCount = n.m_firstChild;
            }
        });
        std::uint32_t next = levelLast;
        for (std::uint32_t i = levelFirst; i < levelLast; ++i) {
            nodes[i].m_firstChild = next;
            next += nodes[i].m_childCount;
        }
        forEach(levelLast - levelFirst, [&](std::size_t begin, std::size_t end) {
            std::vector<std::uint32_t> scratch;
            for (std::size_t i = levelFirst + begin; i < levelFirst + end; ++i) {
                FileNode& n = nodes[i];
                const Origin origin{n.m_directoryCount, n.m_fileCount};
                const Counts counts = totals == Totals::given ? source.counts(origin) : Counts{};
                n.m_fileCount = counts.files;
                n.m_directoryCount = counts.directories;
                FileNode* child = nodes.data() + n.m_firstChild;
                const auto parent = static_cast<std::uint32_t>(i);
                source.children(origin, n.m_childCount, scratch, [&child, parent](Origin from) {
                    FileNode* c = new (child++) FileNode;
                    c->m_directoryCount = from.piece;
                    c->m_firstChild = from.record;
                    c->m_parent = parent;
                });
            }
        });
        if (next == levelLast)
            break;
        m_levels.push_back(next);
    }
    if (totals == Totals::summed)
        sumCounts();
}

} // namespace vostrand
