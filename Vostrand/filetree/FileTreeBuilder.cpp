#include "Vostrand/filetree/FileTreeBuilder.h"

#include <algorithm>
#include <atomic>
#include <limits>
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

// Room for `capacity` elements in all, in memory mapped before the old contents are copied over.
template <typename Array>
void reservePopulated(Array& array, std::size_t capacity)
{
    Array bigger;
    bigger.reserve(capacity);
    adviseHugePages(bigger.data(), bigger.data() + bigger.capacity());
    populate(bigger.data(), bigger.data() + bigger.capacity());
    bigger.insert(bigger.end(), array.begin(), array.end());
    array.swap(bigger);
}

// Doubling growth for `extra` more elements (a builder grows an element at a time).
template <typename Array>
void growFor(Array& array, std::size_t extra)
{
    const std::size_t needed = array.size() + extra;
    if (needed > array.capacity())
        reservePopulated(array, std::max({needed, 2 * array.capacity(), std::size_t(64)}));
}

// A builder that grew by doubling may hold up to twice what it needs through the layout, the process's peak.
template <typename Array>
void shrinkToSize(Array& array)
{
    if (array.capacity() > array.size() + array.size() / 8)
        reservePopulated(array, array.size());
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
    growFor(m_names, name.size());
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
    growFor(m_records, 1);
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
    if (records > m_records.capacity())
        reservePopulated(m_records, records);
    if (nameBytes > m_names.capacity())
        reservePopulated(m_names, nameBytes);
}

FileTreeBuilder::Ref FileTreeBuilder::reserve(Ref parent)
{
    const Ref slot = add(parent, {}, false, 0);
    m_records[slot].isPlaceholder = true;
    return slot;
}

void FileTreeBuilder::graft(Ref slot, FileTreeBuilder&& subtree)
{
    const auto base = static_cast<std::uint32_t>(m_records.size());
    const auto nameBase = m_names.size();
    if (nameBase + subtree.m_names.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("file tree names exceed 4 GiB");
    if (base + subtree.m_records.size() > FileNode::kNone)
        throw std::length_error("file tree exceeds 4 billion nodes");
    growFor(m_names, subtree.m_names.size());
    m_names.append(subtree.m_names);

    const Ref parent = m_records[slot].parent;
    Record root = subtree.m_records.front();
    root.parent = parent;
    root.nameOffset += static_cast<std::uint32_t>(nameBase);
    m_records[slot] = root;

    // The subtree's root becomes `slot`; every other record moves to base + (i - 1). Capacity grows geometrically:
    // a parallel walk grafts thousands of subtrees, and growing to the exact size each time is quadratic.
    growFor(m_records, subtree.m_records.size() - 1);
    for (std::size_t i = 1; i < subtree.m_records.size(); ++i) {
        Record r = subtree.m_records[i];
        r.parent = r.parent == 0 ? slot : base + r.parent - 1;
        r.nameOffset += static_cast<std::uint32_t>(nameBase);
        m_records.push_back(r);
    }
    if (!subtree.m_counts.empty()) {
        m_counts.resize(m_records.size());
        m_counts[slot] = subtree.m_counts.front();
        std::copy(subtree.m_counts.begin() + 1, subtree.m_counts.end(), m_counts.begin() + base);
    }
    // Freed now, not when the subtree's owner goes: a parallel scan grafts every worker's builder one after another.
    subtree.m_records = {};
    subtree.m_counts = {};
    subtree.m_names = {};
}

FileTreePtr FileTreeBuilder::finish(Totals totals, Depth depth) &&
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

    for (std::uint32_t i = 0; i < count; ++i) {
        if (start[i + 1] - start[i] > 1) {
            std::stable_sort(order.begin() + start[i], order.begin() + start[i + 1],
                             [this](std::uint32_t a, std::uint32_t b) { return m_records[a].size > m_records[b].size; });
        }
    }

    auto tree = std::shared_ptr<FileTree>(new FileTree());
    tree->m_serial = g_nextSerial.fetch_add(1, std::memory_order_relaxed);
    tree->m_rootPath = std::move(m_rootPath);
    tree->m_names = std::move(m_names);
    std::vector<FileNode>& nodes = tree->m_nodes;
    reserveLarge(nodes, std::size_t(order.size()) + 1);
    nodes.resize(std::size_t(order.size()) + 1);

    // Breadth-first layout. Until node i is reached, its m_firstChild holds the record it comes from.
    const bool countsGiven = totals == Totals::asGiven && !m_counts.empty();
    nodes[0].m_firstChild = 0;
    std::uint32_t next = 1;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
        FileNode& n = nodes[i];
        const std::uint32_t source = n.m_firstChild;
        const Record& r = m_records[source];
        n.m_tree = tree.get();
        n.m_size = r.size;
        if (countsGiven && source < m_counts.size()) {
            n.m_fileCount = m_counts[source].files;
            n.m_directoryCount = m_counts[source].directories;
        }
        n.m_nameOffset = r.nameOffset;
        n.m_nameLength = r.nameLength;
        n.m_isDirectory = r.isDirectory;
        n.m_parent = i == 0 ? FileNode::kNone : n.m_parent;
        n.m_depth = (i == 0 || depth == Depth::zero) ? 0 : nodes[n.m_parent].m_depth + 1;
        const std::uint32_t first = start[source];
        const std::uint32_t last = start[source + 1];
        n.m_firstChild = next;
        n.m_childCount = last - first;
        for (std::uint32_t k = first; k < last; ++k) {
            nodes[next].m_firstChild = order[k];
            nodes[next].m_parent = i;
            ++next;
        }
    }

    // Breadth-first, every parent precedes its children: one reverse pass sums the counts.
    if (totals == Totals::compute) {
        for (std::size_t i = nodes.size(); i-- > 1;) {
            const FileNode& c = nodes[i];
            FileNode& p = nodes[c.m_parent];
            p.m_fileCount += c.m_fileCount + (c.m_isDirectory ? 0 : 1);
            p.m_directoryCount += c.m_directoryCount + (c.m_isDirectory ? 1 : 0);
        }
    }
    m_records = {};
    m_counts = {};
    return tree;
}

} // namespace vostrand
