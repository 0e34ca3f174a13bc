/*
 * Owns a tree while it is being laid out: gives it a node block, adds up folder counts and stamps
 * the header in front of the nodes. The node span set by allocate() is what place() writes and
 * sumCounts() reads, and the level bounds recorded by place() drive the bottom-up pass. forEach()
 * spreads a level over the ParallelLoop, or runs it in one go on the calling thread. allocate()
 * has to come before placing, and finish() last, since it gives the tree away.
 */
#include "Vostrand/filetree/TreeLayout.h"

#include "Vostrand/filetree/FileNodeReservation.h"
#include "Vostrand/filetree/LargeArrays.h"
#include "Vostrand/filetree/ParallelLoop.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include <sys/mman.h>

namespace vostrand {

namespace {

std::atomic<std::uint32_t> g_nextSerial{1};

// Smaller node blocks come from the heap.
constexpr std::size_t kMappedNodeBytes = 64 << 10;

} // namespace

std::uint32_t TreeLayout::newSerial()
{
    // Relaxed order is enough: fetch_add alone makes the numbers distinct, and no other data is
    // published through them.
    return g_nextSerial.fetch_add(1, std::memory_order_relaxed);
}

TreeLayout::TreeLayout(std::string rootPath, Depth depth, ParallelLoop* loop, std::size_t grain)
    : m_tree(new FileTree(), &FileTree::destroy)
    , m_loop(loop)
    , m_grain(std::max<std::size_t>(grain, 1))
{
    m_tree->m_serial = newSerial();
    m_tree->m_rootPath = std::move(rootPath);
    m_tree->m_depthsZero = depth == Depth::zero;
}

void TreeLayout::forEach(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) const
{
    if (m_loop)
        m_loop->run(count, m_grain, body);
    else if (count > 0)
        body(0, count);
}

void TreeLayout::allocate(std::size_t count, FileNodeReservation* reservation)
{
    if (count > kMaxNodes)
        throw std::length_error("file tree exceeds 4 billion nodes");
    FileTree::Nodes& store = m_tree->m_nodes;
    const std::size_t bytes = blockBytes(count);
    if (reservation && reservation->m_base && bytes <= reservation->m_reserved) {
        reservation->mapFor(count);
        // The rest goes back, whatever was mapped ahead for entries that left no node included.
        const std::size_t used = LargeArrays::pageCeil(bytes);
        ::munmap(reservation->m_base + used, reservation->m_reserved - used);
        // Nulling the base and both sizes leaves the reservation with no claim on pages the store
        // now owns.
        store.adopt(std::exchange(reservation->m_base, nullptr), count, used);
        reservation->m_reserved = reservation->m_mapped = 0;
    } else {
        LargeArrays::Block block(bytes, kMappedNodeBytes);
        block.populate(m_loop);
        const std::size_t mapped = block.mapped() ? block.bytes() : 0;
        store.adopt(block.release(), count, mapped);
    }
    m_nodes = {store.data, count};
}

// From the deepest level up, where each node sums its own children, which are complete by then; a level at a time,
// so the nodes of one level are summed in parallel.
void TreeLayout::sumCounts()
{
    const std::span<FileNode> nodes = m_nodes;
    // With m_levels {0, 1, 4, 9}, k runs 2, 1, 0 over nodes 4 to 8, 1 to 3 and 0.
    for (std::size_t k = m_levels.size() - 1; k-- > 0;) {
        const std::uint32_t levelFirst = m_levels[k];
        forEach(m_levels[k + 1] - levelFirst, [nodes, levelFirst](std::size_t begin, std::size_t end) {
            for (std::size_t i = levelFirst + begin; i < levelFirst + end; ++i) {
                FileNode& p = nodes[i];
                for (const FileNode& c : std::span<const FileNode>(nodes).subspan(p.m_firstChild, p.m_childCount)) {
                    // A folder with 2 files and a subfolder holding 3 files gets 5 files and 1
                    // folder.
                    p.m_fileCount += c.m_fileCount + (c.m_isDirectory ? 0 : 1);
                    p.m_directoryCount += c.m_directoryCount + (c.m_isDirectory ? 1 : 0);
                }
            }
        });
    }
}

void TreeLayout::takeNames(std::string names)
{
    m_tree->m_names.take(std::move(names));
}

void TreeLayout::takeNames(const char* mapping, std::size_t bytes, std::size_t mappedBytes)
{
    m_tree->m_names.takeMapping(mapping, bytes, mappedBytes);
}

FileTreePtr TreeLayout::finish() &&
{
    // The header slot lies kHeaderBytes before the first node. It stores the names' address, so
    // takeNames() must have run by now.
    auto* slot = reinterpret_cast<std::byte*>(m_tree->m_nodes.data) - FileTree::Nodes::kHeaderBytes;
    new (slot) FileNode::Header{m_tree.get(), m_tree->m_names.view().data(), m_tree->m_serial};
    return std::move(m_tree);
}

} // namespace vostrand
