#include "Vostrand/filetree/FileTreeBuilder.h"

#include "Vostrand/filetree/ParallelLoop.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

#include <sys/mman.h>

namespace vostrand {

namespace {

std::atomic<std::uint32_t> g_nextSerial{1};

std::uint32_t clampCount(std::int64_t count)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::uint32_t>::max()));
}

constexpr std::size_t kMaxNameLength = std::numeric_limits<std::uint16_t>::max();

// Arrays of millions of entries: huge pages spare hundreds of thousands of page faults while they fill. Only the
// part of the allocation not yet touched is affected, and only whole 2 MiB pages inside it.
template <typename T>
void adviseHugePages(const T* begin, const T* end)
{
    constexpr std::uintptr_t kHugePage = 2 << 20;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Fresh memory is otherwise faulted in a page at a time on first write, one trap each: under virtualisation and
// load that costs tens of microseconds a page, more than filling the array. One call maps the whole range instead.
// Kernels before 5.14 refuse the advice and fault as before. Small ranges mostly reuse the heap's mapped pages.
template <typename T>
void populate(const T* begin, const T* end)
{
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kWorthIt = 64 << 10;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(kPage - 1);
    if (last >= first + kWorthIt)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// Room for `capacity` elements in all, the first `mapped` of them mapped before the old contents are copied over.
template <typename Array>
void reservePopulated(Array& array, std::size_t capacity, std::size_t mapped)
{
    Array bigger;
    bigger.reserve(capacity);
    adviseHugePages(bigger.data(), bigger.data() + bigger.capacity());
    populate(bigger.data(), bigger.data() + std::min(mapped, bigger.capacity()));
    bigger.insert(bigger.end(), array.begin(), array.end());
    array.swap(bigger);
}

// How far past what it needs a growing array is mapped: far enough that mapping takes one call per stretch, near
// enough that the spare half of a doubled array stays unmapped (mapped, it would count in the scan's peak while
// the workers' builders wait to be grafted).
template <typename Array>
std::size_t mapAhead(std::size_t capacity, std::size_t needed)
{
    constexpr std::size_t kStretch = 256 << 10;
    return std::min(capacity, needed + std::max(needed / 8, kStretch / sizeof(typename Array::value_type)));
}

// Doubling growth for `extra` more elements (a builder grows an element at a time); `mapped` is how many elements
// of the array are mapped, kept ahead of its size.
template <typename Array>
void growFor(Array& array, std::size_t extra, std::size_t& mapped)
{
    const std::size_t needed = array.size() + extra;
    if (needed > array.capacity()) {
        const std::size_t capacity = std::max(needed, 2 * array.capacity());
        mapped = mapAhead<Array>(capacity, needed);
        reservePopulated(array, capacity, mapped);
    } else if (needed > mapped) {
        const std::size_t from = mapped;
        mapped = mapAhead<Array>(array.capacity(), needed);
        populate(array.data() + from, array.data() + mapped);
    }
}

// A builder that grew by doubling may hold up to twice what it needs through the layout, the process's peak.
template <typename Array>
void shrinkToSize(Array& array)
{
    if (array.capacity() > array.size() + array.size() / 8)
        reservePopulated(array, array.size(), array.size());
}

template <typename T>
void reserveLarge(std::vector<T>& array, std::size_t count)
{
    array.reserve(count);
    adviseHugePages(array.data(), array.data() + array.capacity());
    populate(array.data(), array.data() + count);
}

} // namespace

FileTreeBuilder::FileTreeBuilder(std::string rootPath, std::string_view rootName, std::uint64_t rootOwnSize)
    : m_rootPath(std::move(rootPath))
{
    Record root;
    root.isDirectory = true;
    root.size = rootOwnSize;
    root.parent = FileNode::kNone;
    std::uint16_t length = 0;
    root.nameOffset = storeName(rootName, length);
    root.nameLength = length;
    m_records.push_back(root);
}

std::uint32_t FileTreeBuilder::storeName(std::string_view name, std::uint16_t& length)
{
    if (name.size() > kMaxNameLength)
        name = name.substr(0, kMaxNameLength);
    if (m_names.size() + name.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("file tree names exceed 4 GiB");
    const auto offset = static_cast<std::uint32_t>(m_names.size());
    growFor(m_names, name.size(), m_namesMapped);
    m_names.append(name);
    length = static_cast<std::uint16_t>(name.size());
    return offset;
}

FileTreeBuilder::Ref FileTreeBuilder::add(Ref parent, std::string_view name, bool isDirectory, std::uint64_t size)
{
    if (m_records.size() >= FileNode::kNone)
        throw std::length_error("file tree exceeds 4 billion nodes");
    Record r;
    r.parent = parent;
    r.isDirectory = isDirectory;
    r.size = size;
    std::uint16_t length = 0;
    r.nameOffset = storeName(name, length);
    r.nameLength = length;
    growFor(m_records, 1, m_recordsMapped);
    m_records.push_back(r);
    return static_cast<Ref>(m_records.size() - 1);
}

FileTreeBuilder::Ref FileTreeBuilder::addDirectory(Ref parent, std::string_view name, std::uint64_t ownSize)
{
    return add(parent, name, true, ownSize);
}

FileTreeBuilder::Ref FileTreeBuilder::addFile(Ref parent, std::string_view name, std::uint64_t size)
{
    return add(parent, name, false, size);
}

void FileTreeBuilder::addBytes(Ref node, std::uint64_t bytes)
{
    m_records[node].size += bytes;
}

void FileTreeBuilder::setTotals(Ref node, std::uint64_t size, std::int64_t fileCount, std::int64_t directoryCount)
{
    m_records[node].size = size;
    if (m_counts.size() <= node)
        m_counts.resize(std::max<std::size_t>(node + 1, m_records.size()));
    m_counts[node] = Counts{clampCount(fileCount), clampCount(directoryCount)};
}

void FileTreeBuilder::reserveCapacity(std::size_t records, std::size_t nameBytes)
{
    if (records > m_records.capacity()) {
        reservePopulated(m_records, records, records);
        m_recordsMapped = records;
    }
    if (nameBytes > m_names.capacity()) {
        reservePopulated(m_names, nameBytes, nameBytes);
        m_namesMapped = nameBytes;
    }
}

FileTreeBuilder::Ref FileTreeBuilder::reserve(Ref parent)
{
    const Ref slot = add(parent, {}, false, 0);
    m_records[slot].isPlaceholder = true;
    return slot;
}

void FileTreeBuilder::graft(Ref slot, FileTreeBuilder&& subtree)
{
    const Graft one{slot, &subtree};
    graftAll(std::span<const Graft>(&one, 1));
}

void FileTreeBuilder::graftAll(std::span<const Graft> grafts, ParallelLoop* loop)
{
    // Where each subtree goes, decided up front so that the copies are independent of each other.
    struct Placement {
        std::size_t base;
        std::size_t nameBase;
        Record root;
        std::optional<Counts> rootCounts;
    };
    std::vector<Placement> placements;
    placements.reserve(grafts.size());
    std::size_t records = m_records.size();
    std::size_t names = m_names.size();
    bool countsGiven = false;
    for (const Graft& g : grafts) {
        const auto& counts = g.subtree->m_counts;
        placements.push_back({records, names, g.subtree->m_records.front(),
                              counts.empty() ? std::nullopt : std::optional<Counts>(counts.front())});
        records += g.subtree->m_records.size() - 1;
        names += g.subtree->m_names.size();
        countsGiven = countsGiven || !g.subtree->m_counts.empty();
    }
    if (names > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("file tree names exceed 4 GiB");
    if (records > FileNode::kNone)
        throw std::length_error("file tree exceeds 4 billion nodes");
    // Capacity grows geometrically: a parallel walk may graft thousands of subtrees one call at a time.
    growFor(m_records, records - m_records.size(), m_recordsMapped);
    growFor(m_names, names - m_names.size(), m_namesMapped);
    m_records.resize(records);
    m_names.resize(names);
    if (countsGiven)
        m_counts.resize(records);

    const auto copy = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            FileTreeBuilder& subtree = *grafts[k].subtree;
            const Placement& at = placements[k];
            const auto nameBase = static_cast<std::uint32_t>(at.nameBase);
            const auto base = static_cast<std::uint32_t>(at.base);
            if (!subtree.m_names.empty())
                std::memcpy(m_names.data() + at.nameBase, subtree.m_names.data(), subtree.m_names.size());
            // Every record but the root moves to base + (i - 1); the root goes into the slot, below.
            for (std::size_t i = 1; i < subtree.m_records.size(); ++i) {
                Record r = subtree.m_records[i];
                r.parent = r.parent == 0 ? grafts[k].slot : base + r.parent - 1;
                r.nameOffset += nameBase;
                m_records[base + i - 1] = r;
            }
            if (!subtree.m_counts.empty()) {
                std::copy(subtree.m_counts.begin() + 1, subtree.m_counts.end(), m_counts.begin() + at.base);
            }
            // Freed at once, not when the subtree's owner goes.
            subtree.m_records = {};
            subtree.m_counts = {};
            subtree.m_names = {};
        }
    };
    if (loop)
        loop->run(grafts.size(), 16, copy);
    else
        copy(0, grafts.size());

    // A slot may be a record another subtree brought in: filled in order, once every record has its place.
    for (std::size_t k = 0; k < grafts.size(); ++k) {
        Record root = placements[k].root;
        root.parent = m_records[grafts[k].slot].parent;
        root.nameOffset += static_cast<std::uint32_t>(placements[k].nameBase);
        m_records[grafts[k].slot] = root;
        if (placements[k].rootCounts)
            m_counts[grafts[k].slot] = *placements[k].rootCounts;
    }
}

FileTreePtr FileTreeBuilder::finish(Totals totals, Depth depth, ParallelLoop* loop) &&
{
    static_assert(sizeof(Record) == 20, "Record grew: every scanned entry pays for it twice");
    shrinkToSize(m_records);
    shrinkToSize(m_names);
    const auto count = static_cast<std::uint32_t>(m_records.size());

    // Children grouped by parent in the order they were added (counting sort on the parent index).
    std::vector<std::uint32_t> start;
    reserveLarge(start, std::size_t(count) + 1);
    start.resize(std::size_t(count) + 1, 0);
    for (std::uint32_t i = 1; i < count; ++i) {
        if (!m_records[i].isPlaceholder)
            ++start[m_records[i].parent + 1];
    }
    for (std::uint32_t i = 0; i < count; ++i)
        start[i + 1] += start[i];
    std::vector<std::uint32_t> order;
    reserveLarge(order, start[count]);
    order.resize(start[count]);
    {
        std::vector<std::uint32_t> fill;
        reserveLarge(fill, count);
        fill.assign(start.begin(), start.end() - 1);
        for (std::uint32_t i = 1; i < count; ++i) {
            if (!m_records[i].isPlaceholder)
                order[fill[m_records[i].parent]++] = i;
        }
    }

    // Parents precede children, so one reverse pass completes every folder's size after all of its descendants.
    if (totals == Totals::compute) {
        for (std::uint32_t i = count; i-- > 1;) {
            const Record& r = m_records[i];
            if (!r.isPlaceholder)
                m_records[r.parent].size += r.size;
        }
    }

    // Slices of the passes below: big enough that handing them out costs nothing, small enough to share a level.
    constexpr std::size_t kSlice = 4096;
    const auto forEach = [loop](std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) {
        if (loop)
            loop->run(count, kSlice, body);
        else if (count > 0)
            body(0, count);
    };

    forEach(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (start[i + 1] - start[i] > 1) {
                std::stable_sort(order.begin() + start[i], order.begin() + start[i + 1], [this](std::uint32_t a, std::uint32_t b) {
                    return m_records[a].size > m_records[b].size;
                });
            }
        }
    });

    auto tree = std::shared_ptr<FileTree>(new FileTree());
    tree->m_serial = g_nextSerial.fetch_add(1, std::memory_order_relaxed);
    tree->m_rootPath = std::move(m_rootPath);
    tree->m_names = std::move(m_names);
    std::vector<FileNode>& nodes = tree->m_nodes;
    reserveLarge(nodes, std::size_t(order.size()) + 1);
    nodes.resize(std::size_t(order.size()) + 1);

    // Breadth-first layout, a level at a time: a level's nodes first hold the records they come from (in
    // m_firstChild), then take their fields and place their children, in order, as the next level.
    const bool countsGiven = totals == Totals::asGiven && !m_counts.empty();
    std::vector<std::uint32_t> levels{0, 1}; // level k is nodes [levels[k], levels[k + 1])
    nodes[0].m_firstChild = 0;
    nodes[0].m_parent = FileNode::kNone;
    for (;;) {
        const std::uint32_t first = levels[levels.size() - 2];
        const std::uint32_t last = levels.back();
        const auto level = static_cast<std::uint32_t>(levels.size() - 2);
        // Own fields; the source record waits in m_fileCount while m_firstChild gets the children's position.
        forEach(last - first, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = first + begin; i < first + end; ++i) {
                FileNode& n = nodes[i];
                const std::uint32_t source = n.m_firstChild;
                const Record& r = m_records[source];
                n.m_tree = tree.get();
                n.m_size = r.size;
                n.m_nameOffset = r.nameOffset;
                n.m_nameLength = r.nameLength;
                n.m_isDirectory = r.isDirectory;
                n.m_depth = depth == Depth::zero ? 0 : level;
                n.m_childCount = start[source + 1] - start[source];
                n.m_fileCount = source;
            }
        });
        std::uint32_t next = last;
        for (std::uint32_t i = first; i < last; ++i) {
            nodes[i].m_firstChild = next;
            next += nodes[i].m_childCount;
        }
        forEach(last - first, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = first + begin; i < first + end; ++i) {
                FileNode& n = nodes[i];
                const std::uint32_t source = n.m_fileCount;
                const bool given = countsGiven && source < m_counts.size();
                n.m_fileCount = given ? m_counts[source].files : 0;
                n.m_directoryCount = given ? m_counts[source].directories : 0;
                const std::uint32_t* child = order.data() + start[source];
                for (std::uint32_t k = 0; k < n.m_childCount; ++k) {
                    FileNode& c = nodes[n.m_firstChild + k];
                    c.m_firstChild = child[k];
                    c.m_parent = static_cast<std::uint32_t>(i);
                }
            }
        });
        if (next == last)
            break;
        levels.push_back(next);
    }

    // Counts from the deepest level up: each node sums its own children, which are complete by then.
    if (totals == Totals::compute) {
        for (std::size_t k = levels.size() - 1; k-- > 0;) {
            forEach(levels[k + 1] - levels[k], [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = levels[k] + begin; i < levels[k] + end; ++i) {
                    FileNode& p = nodes[i];
                    for (const FileNode& c : std::span<const FileNode>(nodes).subspan(p.m_firstChild, p.m_childCount)) {
                        p.m_fileCount += c.m_fileCount + (c.m_isDirectory ? 0 : 1);
                        p.m_directoryCount += c.m_directoryCount + (c.m_isDirectory ? 1 : 0);
                    }
                }
            });
        }
    }
    m_records = {};
    m_counts = {};
    return tree;
}

} // namespace vostrand
