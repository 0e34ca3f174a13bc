#include "Vostrand/filetree/FileTreeBuilder.h"

#include "Platform/MemoryMapping.h"

#include "Vostrand/filetree/LargeArrays.h"
#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanPhases.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <stdexcept>

#include <sys/mman.h>

namespace vostrand {

namespace {

std::uint32_t clampCount(std::int64_t count)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::uint32_t>::max()));
}

constexpr std::size_t kMaxNameLength = std::numeric_limits<std::uint16_t>::max();


thread_local BuilderArena* t_arena = nullptr;

// Address space only: pages are mapped as the builders fill them.
constexpr std::size_t kArenaRecordBytes = std::size_t(1) << 30;
constexpr std::size_t kArenaNameBytes = std::size_t(1) << 30;
constexpr std::size_t kSharedNameBytes = std::size_t(1) << 32;
// Mapped a stretch at a time: one call per stretch, and at most a stretch unused per range.
constexpr std::size_t kArenaStretch = 256 << 10;
constexpr std::size_t kPageSize = LargeArrays::kPageSize;

} // namespace

BuilderArena::Range BuilderArena::reserveRange(std::size_t bytes)
{
    Range range;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) { // else the arena holds nothing and its builders use arrays of their own
        range.base = static_cast<std::byte*>(p);
        range.reserved = bytes;
    }
    return range;
}

BuilderArena::BuilderArena()
    : m_records(reserveRange(kArenaRecordBytes))
    , m_names(reserveRange(kArenaNameBytes))
{
}

BuilderArena::BuilderArena(std::shared_ptr<SharedNames> names, std::size_t sliceBegin, std::size_t sliceBytes)
    : m_records(reserveRange(kArenaRecordBytes))
    , m_sharedNames(std::move(names))
{
    if (m_sharedNames->base) {
        m_names.base = m_sharedNames->base + sliceBegin;
        m_names.reserved = sliceBytes;
    }
}

std::vector<std::unique_ptr<BuilderArena>> BuilderArena::sharingNames(std::size_t count)
{
    // Name offsets are 32 bits: the whole stretch stays within 4 GiB.
    const std::size_t slice = kSharedNameBytes / std::max<std::size_t>(count, 1) & ~(kPageSize - 1);
    auto names = std::make_shared<SharedNames>();
    const Range stretch = reserveRange(slice * count);
    names->base = stretch.base;
    names->reserved = stretch.reserved;
    std::vector<std::unique_ptr<BuilderArena>> arenas;
    for (std::size_t i = 0; i < count; ++i)
        arenas.push_back(std::unique_ptr<BuilderArena>(new BuilderArena(names, i * slice, slice)));
    return arenas;
}

BuilderArena::SharedNames::~SharedNames()
{
    if (base && !taken)
        platform::unmapGradually(base, reserved);
}

BuilderArena::~BuilderArena()
{
    if (m_records.base)
        platform::unmapGradually(m_records.base, m_records.reserved);
    if (m_names.base && !m_sharedNames)
        platform::unmapGradually(m_names.base, m_names.reserved);
}

bool BuilderArena::Range::extend(std::size_t bytes)
{
    if (reserved - used < bytes)
        return false;
    used += bytes;
    if (used > mapped) {
        const std::size_t to = std::min(reserved, LargeArrays::pageCeil(used) + kArenaStretch);
        platform::populateGradually(base + mapped, to - mapped, platform::PageUse::write); // else faulted in
        mapped = to;
    }
    return true;
}

BuilderArena::Use::Use(BuilderArena& arena)
    : m_previous(std::exchange(t_arena, &arena))
{
}

BuilderArena::Use::~Use()
{
    // What was mapped ahead and never filled goes back while the builders wait to be laid out.
    for (Range* range : {&t_arena->m_records, &t_arena->m_names}) {
        if (range == &t_arena->m_names && !t_arena->holdsNames())
            continue; // a tree's now, and partly unmapped
        const std::size_t filled = LargeArrays::pageCeil(range->used);
        if (range->mapped > filled) {
            ::madvise(range->base + filled, range->mapped - filled, MADV_DONTNEED);
            range->mapped = filled;
        }
    }
    t_arena = m_previous;
}

FileTreeBuilder::FileTreeBuilder(std::string rootPath, std::string_view rootName, std::uint64_t rootOwnSize)
    : m_rootPath(std::move(rootPath))
{
    if (BuilderArena* arena = t_arena; arena && arena->m_records.base && arena->holdsNames()) {
        m_arena = arena;
        m_arenaRecords = arena->m_records.used;
        m_arenaNames = arena->m_names.used;
        arena->m_last = this;
    }
    Record root;
    root.isDirectory = true;
    root.size = rootOwnSize;
    root.parent = kNone;
    std::uint16_t length = 0;
    root.nameOffset = storeName(rootName, length);
    root.nameLength = length;
    append(root);
}

std::span<FileTreeBuilder::Record> FileTreeBuilder::records()
{
    if (m_arena)
        return {reinterpret_cast<Record*>(m_arena->m_records.base + m_arenaRecords), m_arenaRecordCount};
    return m_records;
}

std::span<const FileTreeBuilder::Record> FileTreeBuilder::records() const
{
    return const_cast<FileTreeBuilder*>(this)->records();
}

std::string_view FileTreeBuilder::names() const
{
    if (m_arena)
        return {reinterpret_cast<const char*>(m_arena->m_names.base + m_arenaNames), m_arenaNameBytes};
    return m_names;
}

void FileTreeBuilder::leaveArena()
{
    if (!m_arena)
        return;
    const std::span<const Record> held = records();
    std::vector<Record> records(held.begin(), held.end());
    std::string names(this->names());
    if (m_arena->m_last == this) { // the room is the next builder's
        m_arena->m_records.used = m_arenaRecords;
        m_arena->m_names.used = m_arenaNames;
        m_arena->m_last = nullptr;
    }
    m_arena = nullptr;
    m_arenaRecordCount = m_arenaNameBytes = 0;
    m_records = std::move(records);
    m_names = std::move(names);
    m_recordsMapped = m_records.size();
    m_namesMapped = m_names.size();
}

void FileTreeBuilder::release()
{
    m_arena = nullptr; // the arena's pages go with the arena
    m_arenaRecordCount = m_arenaNameBytes = 0;
    LargeArrays::free(m_records);
    LargeArrays::free(m_counts);
    LargeArrays::free(m_names);
}

std::uint32_t FileTreeBuilder::storeName(std::string_view name, std::uint16_t& length)
{
    if (name.size() > kMaxNameLength)
        name = name.substr(0, kMaxNameLength);
    const std::size_t offset = nameBytes();
    if (offset + name.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("file tree names exceed 4 GiB");
    if (m_arena && !(m_arena->m_last == this && m_arena->m_names.extend(name.size())))
        leaveArena();
    if (m_arena) {
        if (!name.empty())
            std::memcpy(m_arena->m_names.base + m_arenaNames + offset, name.data(), name.size());
        m_arenaNameBytes += name.size();
    } else {
        LargeArrays::growFor(m_names, name.size(), m_namesMapped);
        m_names.append(name);
    }
    length = static_cast<std::uint16_t>(name.size());
    return static_cast<std::uint32_t>(offset);
}

void FileTreeBuilder::append(const Record& record)
{
    if (m_arena && !(m_arena->m_last == this && m_arena->m_records.extend(sizeof(Record))))
        leaveArena();
    if (m_arena) {
        std::memcpy(m_arena->m_records.base + m_arenaRecords + m_arenaRecordCount * sizeof(Record), &record,
                    sizeof(Record));
        ++m_arenaRecordCount;
    } else {
        LargeArrays::growFor(m_records, 1, m_recordsMapped);
        m_records.push_back(record);
    }
}

FileTreeBuilder::Ref FileTreeBuilder::add(Ref parent, std::string_view name, bool isDirectory, std::uint64_t size)
{
    if (recordCount() >= kNone)
        throw std::length_error("file tree exceeds 4 billion nodes");
    Record r;
    r.parent = parent;
    r.isDirectory = isDirectory;
    r.size = size;
    std::uint16_t length = 0;
    r.nameOffset = storeName(name, length);
    r.nameLength = length;
    append(r);
    return static_cast<Ref>(recordCount() - 1);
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
    records()[node].size += bytes;
}

void FileTreeBuilder::setTotals(Ref node, std::uint64_t size, std::int64_t fileCount, std::int64_t directoryCount)
{
    records()[node].size = size;
    if (m_counts.size() <= node)
        m_counts.resize(std::max<std::size_t>(node + 1, recordCount()));
    m_counts[node] = Counts{clampCount(fileCount), clampCount(directoryCount)};
}

void FileTreeBuilder::reserveCapacity(std::size_t records, std::size_t nameBytes)
{
    leaveArena();
    if (records > m_records.capacity()) {
        LargeArrays::reservePopulated(m_records, records, records);
        m_recordsMapped = records;
    }
    if (nameBytes > m_names.capacity()) {
        LargeArrays::reservePopulated(m_names, nameBytes, nameBytes);
        m_namesMapped = nameBytes;
    }
}

FileTreeBuilder::Ref FileTreeBuilder::reserve(Ref parent)
{
    const Ref slot = add(parent, {}, false, 0);
    records()[slot].isPlaceholder = true;
    records()[slot].nameOffset = kUnfilled;
    return slot;
}

FileTreePtr FileTreeBuilder::finish(Totals totals, Depth depth, ParallelLoop* loop) &&
{
    return layOut({}, totals, depth, loop, nullptr);
}

FileTreePtr FileTreeBuilder::finishJoined(std::span<Join> joins, ParallelLoop* loop, FileNodeReservation* nodes) &&
{
    return layOut(joins, Totals::compute, Depth::fromRoot, loop, nodes);
}

FileTreeBuilder::Detached FileTreeBuilder::detach() &&
{
    Detached d;
    if (m_arena) {
        d.m_records = std::as_writable_bytes(records());
        d.m_names = names();
    } else {
        const auto bytes = std::as_bytes(std::span<const Record>(m_records));
        d.m_ownRecords.assign(bytes.begin(), bytes.end());
        d.m_ownNames.assign(m_names.begin(), m_names.end());
        d.m_records = std::span<std::byte>(d.m_ownRecords);
        d.m_names = std::string_view(d.m_ownNames.data(), d.m_ownNames.size());
    }
    release();
    return d;
}

// layOut()'s phases, one member function each, and what they hand on to each other: the builder's front half (the
// pieces, their runs or index arrays, the sizes, the order of each folder's children), then TreeLayout, which writes
// the nodes, reading the pieces through this class. Piece 0 is the builder, piece k + 1 the k-th join's subtree; a
// joined slot names its piece in nameOffset. The phases run in the order layOut() calls them; each may use `m_loop`'s
// threads.
class FileTreeBuilder::Layout {
public:
    Layout(FileTreeBuilder& builder, Totals totals, Depth depth, ParallelLoop* loop)
        : m_builder(builder)
        , m_totals(totals)
        , m_loop(loop)
        , m_tree(std::move(builder.m_rootPath), depth, loop, kSlice)
    {
    }

    void gatherPieces(std::span<Join> joins);
    void indexPieces(FileNodeReservation* reservation);
    void placeNames();
    void groupChildren();
    void sumSizes();
    void sortChildren();
    void makeNodes(FileNodeReservation* reservation);
    void placeNodes();
    FileTreePtr gatherNames();

    // What TreeLayout reads the pieces through (see there).
    TreeLayout::Fields fields(TreeLayout::Origin origin) const;
    TreeLayout::Counts counts(TreeLayout::Origin origin) const;
    template <typename Place>
    void children(TreeLayout::Origin origin, std::uint32_t count, std::vector<std::uint32_t>& scratch,
                  Place place) const;

private:
    struct Piece {
        std::span<Record> records;
        std::string_view names;
        const std::vector<Counts>* counts;
    };
    static constexpr std::size_t kSlice = 4096; // big enough that handing a slice out costs nothing
    static bool dropped(const Record& r) { return r.isPlaceholder && r.nameOffset == kUnfilled; }
    // Orders a folder's children by TreeLayout's rule.
    static void sortBySize(std::uint32_t* o, std::uint32_t count, std::span<const Record> records)
    {
        TreeLayout::sortBySize(o, count, [records](std::uint32_t r) { return records[r].size; });
    }
    // Where a walk listed each folder's children together, finds each folder's run instead of grouping them
    // into index arrays; false (the records' marks then unused) when some folder's children are spread out.
    bool markRuns();
    // Once sizes are summed: each parent's record keeps where its run begins in place of its own parent.
    void foldRuns();
    bool hasChildren(std::size_t piece, std::uint32_t record) const;
    std::uint32_t childCount(std::size_t piece, std::uint32_t record) const;
    void forEach(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) const
    {
        if (m_loop)
            m_loop->run(count, grain, body);
        else if (count > 0)
            body(0, count);
    }

    FileTreeBuilder& m_builder;
    const Totals m_totals;
    ParallelLoop* const m_loop;
    TreeLayout m_tree;

    std::vector<Piece> m_pieces;
    // Each piece owns a stretch of two index arrays: `m_start`, where its records' children begin (two more entries
    // than records, see groupChildren()), and `m_order`, its records grouped by parent in the order they were added.
    // m_first[b] is where piece b's stretch begins; the last entry is the arrays' length.
    std::vector<std::size_t> m_first;
    std::vector<std::uint32_t> m_start;
    std::vector<std::uint32_t> m_order;
    // Instead of the index arrays: every piece's children lie in runs of records (a scan's usual order), the
    // records marked where each run ends and, once sizes are summed, each parent where its run begins.
    bool m_runs = false;
    // Where each piece's names begin in the tree's; the last entry is where the names end.
    std::vector<std::size_t> m_nameFirst;
    BuilderArena::SharedNames* m_shared = nullptr;
    bool m_keepNames = false;
    std::size_t m_nodeCount = 1;
};

// The pieces are read where their records lie, so a parallel walk's subtrees are never copied into one array first;
// a join that breaks the rules throws before anything is laid out.
void FileTreeBuilder::Layout::gatherPieces(std::span<Join> joins)
{
    FileTreeBuilder& b = m_builder;
    m_pieces.reserve(joins.size() + 1);
    if (joins.empty() && !b.m_arena) {
        LargeArrays::shrinkToSize(b.m_records);
        LargeArrays::shrinkToSize(b.m_names);
    }
    m_pieces.push_back({b.records(), b.names(), &b.m_counts});
    for (Join& j : joins) {
        const auto number = static_cast<std::uint32_t>(m_pieces.size());
        const std::span<std::byte> bytes = j.subtree.m_records;
        if (j.into >= number || j.node == kRoot || j.node >= m_pieces[j.into].records.size() || bytes.empty())
            throw std::invalid_argument("a subtree joined out of order");
        Record& slot = m_pieces[j.into].records[j.node];
        if (slot.isPlaceholder && slot.nameOffset != kUnfilled)
            throw std::invalid_argument("two subtrees joined into one node");
        slot.isPlaceholder = true;
        slot.nameOffset = number;
        slot.size = 0;
        m_pieces.push_back({{reinterpret_cast<Record*>(bytes.data()), bytes.size() / sizeof(Record)},
                            j.subtree.m_names, nullptr});
    }
}

// Every piece's stretch of the index arrays, known before they are allocated; no more nodes than records, so room
// mapped ahead past them goes back first and the index arrays do not add to the peak on top of it.
void FileTreeBuilder::Layout::indexPieces(FileNodeReservation* reservation)
{
    m_first.assign(m_pieces.size() + 1, 0);
    for (std::size_t b = 0; b < m_pieces.size(); ++b)
        m_first[b + 1] = m_first[b] + m_pieces[b].records.size() + 2;
    if (reservation)
        reservation->unmapBeyond(m_first.back());
}

// Names in a shared stretch they all lie in keep their place there (the tree takes the stretch over); otherwise
// they will be copied one piece after another. Decided before the nodes are placed, which store name offsets.
void FileTreeBuilder::Layout::placeNames()
{
    const std::size_t pieceCount = m_pieces.size();
    m_shared = m_builder.m_arena ? m_builder.m_arena->m_sharedNames.get() : nullptr;
    BuilderArena::SharedNames* const shared = m_shared;
    m_keepNames = shared && shared->base && std::all_of(m_pieces.begin(), m_pieces.end(), [shared](const Piece& p) {
        const auto* base = reinterpret_cast<const char*>(shared->base);
        return p.names.empty() || (p.names.data() >= base && p.names.data() + p.names.size() <= base + shared->reserved);
    });
    m_nameFirst.assign(pieceCount + 1, 0);
    for (std::size_t b = 0; b < pieceCount; ++b) {
        const std::string_view names = m_pieces[b].names;
        if (!m_keepNames) {
            m_nameFirst[b + 1] = m_nameFirst[b] + names.size();
        } else if (!names.empty()) {
            m_nameFirst[b] = static_cast<std::size_t>(names.data() - reinterpret_cast<const char*>(shared->base));
            m_nameFirst[pieceCount] = std::max(m_nameFirst[pieceCount], m_nameFirst[b] + names.size());
        }
    }
    if (m_nameFirst.back() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("file tree names exceed 4 GiB");
}

// Children grouped by parent, so that sorting and placing a folder's children touches only them: a counting sort,
// placed from the back so that no cursor array is needed. In the end record i's children are order[s[i + 1],
// s[i + 2]) with s the piece's stretch of `m_start`.
void FileTreeBuilder::Layout::groupChildren()
{
    if (markRuns())
        return;
    LargeArrays::reserve(m_start, m_first.back());
    m_start.resize(m_first.back());
    LargeArrays::reserve(m_order, m_first.back());
    m_order.resize(m_first.back());
    std::atomic<std::size_t> nodeCount{1};
    forEach(m_pieces.size(), 8, [this, &nodeCount](std::size_t begin, std::size_t end) {
        std::size_t placed = 0;
        for (std::size_t b = begin; b < end; ++b) {
            const std::span<const Record> records = m_pieces[b].records;
            const std::size_t n = records.size();
            std::uint32_t* s = m_start.data() + m_first[b];
            std::uint32_t* o = m_order.data() + m_first[b];
            for (std::size_t i = 1; i < n; ++i) {
                if (!dropped(records[i]))
                    ++s[records[i].parent + 1];
            }
            for (std::size_t i = 1; i <= n; ++i)
                s[i] += s[i - 1];
            s[n + 1] = s[n];
            for (std::size_t i = n; i-- > 1;) {
                if (!dropped(records[i]))
                    o[--s[records[i].parent + 1]] = static_cast<std::uint32_t>(i);
            }
            placed += s[n + 1];
        }
        nodeCount.fetch_add(placed, std::memory_order_relaxed);
    });
    m_nodeCount = nodeCount.load();
    if (m_nodeCount > TreeLayout::kMaxNodes)
        throw std::length_error("file tree exceeds 4 billion nodes");
}

// A walk lists a folder before it enters the folders in it, so each folder's children usually follow one another
// (left-out slots aside). Then nothing needs grouping, and the index arrays, 8 bytes an entry at the layout's peak,
// are never made: each run's last record is marked, and each parent that it has one.
bool FileTreeBuilder::Layout::markRuns()
{
    std::atomic<bool> inRuns{true};
    std::atomic<std::size_t> nodeCount{1};
    forEach(m_pieces.size(), 8, [this, &inRuns, &nodeCount](std::size_t begin, std::size_t end) {
        std::size_t placed = 0;
        for (std::size_t b = begin; b < end && inRuns.load(std::memory_order_relaxed); ++b) {
            const std::span<Record> records = m_pieces[b].records;
            std::uint32_t run = kNone; // whose children are being read
            std::size_t last = 0;
            for (std::size_t i = 1; i < records.size(); ++i) {
                const Record& r = records[i];
                if (dropped(r))
                    continue;
                ++placed;
                if (r.parent != run) {
                    if (r.parent >= i || records[r.parent].hasRun) {
                        inRuns.store(false, std::memory_order_relaxed);
                        return;
                    }
                    records[r.parent].hasRun = true;
                    if (run != kNone)
                        records[last].endsRun = true;
                    run = r.parent;
                }
                last = i;
            }
            if (run != kNone)
                records[last].endsRun = true;
        }
        nodeCount.fetch_add(placed, std::memory_order_relaxed);
    });
    m_runs = inRuns.load();
    if (!m_runs)
        return false;
    m_nodeCount = nodeCount.load();
    if (m_nodeCount > TreeLayout::kMaxNodes)
        throw std::length_error("file tree exceeds 4 billion nodes");
    return true;
}

void FileTreeBuilder::Layout::foldRuns()
{
    forEach(m_pieces.size(), 8, [this](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
            const std::span<Record> records = m_pieces[b].records;
            std::uint32_t run = kNone;
            for (std::size_t i = 1; i < records.size(); ++i) {
                const Record& r = records[i];
                if (dropped(r) || r.parent == run)
                    continue;
                // The parent's own parent was read when the run it lies in was met, before this one.
                run = r.parent;
                records[run].parent = static_cast<std::uint32_t>(i);
            }
        }
    });
}

bool FileTreeBuilder::Layout::hasChildren(std::size_t piece, std::uint32_t record) const
{
    if (m_runs)
        return m_pieces[piece].records[record].hasRun;
    const std::uint32_t* s = m_start.data() + m_first[piece];
    return s[record + 2] != s[record + 1];
}

std::uint32_t FileTreeBuilder::Layout::childCount(std::size_t piece, std::uint32_t record) const
{
    if (!m_runs) {
        const std::uint32_t* s = m_start.data() + m_first[piece];
        return s[record + 2] - s[record + 1];
    }
    const std::span<const Record> records = m_pieces[piece].records;
    if (!records[record].hasRun)
        return 0;
    std::uint32_t count = 0;
    for (std::size_t j = records[record].parent;; ++j) {
        count += dropped(records[j]) ? 0 : 1;
        if (records[j].endsRun)
            return count;
    }
}

// Sizes before sorting, which orders by them. Parents precede children, so one reverse pass completes every
// folder's size after all of its descendants; a joined subtree comes after the piece it is joined into, so its size
// is complete when its slot is met.
void FileTreeBuilder::Layout::sumSizes()
{
    if (m_totals != Totals::compute)
        return;
    for (std::size_t b = m_pieces.size(); b-- > 0;) {
        const std::span<Record> records = m_pieces[b].records;
        for (std::size_t i = records.size(); i-- > 1;) {
            Record& r = records[i];
            if (r.isPlaceholder) {
                if (r.nameOffset == kUnfilled)
                    continue;
                if (hasChildren(b, static_cast<std::uint32_t>(i)))
                    throw std::invalid_argument("a subtree joined into a node with children");
                r.size = m_pieces[r.nameOffset].records.front().size;
            }
            records[r.parent].size += r.size;
        }
    }
}

// Each folder's children in TreeLayout's order (largest first, equal sizes in the order they were added).
void FileTreeBuilder::Layout::sortChildren()
{
    if (m_runs) {
        foldRuns(); // each run is sorted as its nodes are placed
        return;
    }
    forEach(m_first.back(), kSlice, [this](std::size_t begin, std::size_t end) {
        const std::vector<std::size_t>& first = m_first;
        std::size_t b = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), begin) - first.begin()) - 1;
        for (std::size_t g = begin; g < end; ++g) {
            while (g >= first[b + 1])
                ++b;
            const std::size_t i = g - first[b];
            const std::span<const Record> records = m_pieces[b].records;
            if (i >= records.size())
                continue;
            const std::uint32_t* s = m_start.data() + first[b];
            const std::uint32_t count = s[i + 2] - s[i + 1];
            if (count < 2)
                continue;
            sortBySize(m_order.data() + first[b] + s[i + 1], count, records);
        }
    });
}

// The node block: the reservation a scan mapped while it walked, when it has one.
void FileTreeBuilder::Layout::makeNodes(FileNodeReservation* reservation)
{
    m_tree.allocate(m_nodeCount, reservation);
}

void FileTreeBuilder::Layout::placeNodes()
{
    m_tree.place(*this, m_totals == Totals::asGiven ? TreeLayout::Totals::given : TreeLayout::Totals::summed);
}

// A node of piece b's record i; a joined subtree's root is record 0 of its own piece.
// Inline, so that the layout's loops take it in: a member of an exported class could otherwise be replaced at
// link time, which rules that out.
inline TreeLayout::Fields FileTreeBuilder::Layout::fields(TreeLayout::Origin origin) const
{
    const Record& r = m_pieces[origin.piece].records[origin.record];
    return {r.size, static_cast<std::uint32_t>(m_nameFirst[origin.piece]) + r.nameOffset, r.nameLength, r.isDirectory,
            childCount(origin.piece, origin.record)};
}

inline TreeLayout::Counts FileTreeBuilder::Layout::counts(TreeLayout::Origin origin) const
{
    const std::vector<Counts>* counts = m_pieces[origin.piece].counts;
    return counts && origin.record < counts->size() ? (*counts)[origin.record] : Counts{};
}

template <typename Place>
void FileTreeBuilder::Layout::children(TreeLayout::Origin origin, std::uint32_t count,
                                       std::vector<std::uint32_t>& scratch, Place place) const
{
    const std::uint32_t b = origin.piece;
    const Piece& piece = m_pieces[b];
    const std::uint32_t* child = nullptr;
    if (!m_runs) {
        const std::uint32_t* s = m_start.data() + m_first[b];
        child = m_order.data() + m_first[b] + s[origin.record + 1];
    } else if (count > 0) {
        scratch.clear(); // the run's children, sorted
        for (std::size_t j = piece.records[origin.record].parent; scratch.size() < count; ++j) {
            if (!dropped(piece.records[j]))
                scratch.push_back(static_cast<std::uint32_t>(j));
        }
        sortBySize(scratch.data(), count, piece.records);
        child = scratch.data();
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const Record& r = piece.records[child[k]];
        place(r.isPlaceholder ? TreeLayout::Origin{r.nameOffset, kRoot} : TreeLayout::Origin{b, child[k]});
    }
}

// The names last, in one copy when they are spread over several pieces: by then the index arrays are gone, so the
// copy does not add to the peak on top of them.
FileTreePtr FileTreeBuilder::Layout::gatherNames()
{
    std::vector<std::uint32_t>().swap(m_start);
    std::vector<std::uint32_t>().swap(m_order);
    const std::size_t pieceCount = m_pieces.size();
    if (pieceCount == 1 && !m_builder.m_arena) {
        m_tree.takeNames(std::move(m_builder.m_names));
    } else if (m_keepNames) {
        // The tree takes the stretch over; what lies past its last name goes back now.
        const std::size_t kept = LargeArrays::pageCeil(m_nameFirst.back());
        ::munmap(m_shared->base + kept, m_shared->reserved - kept);
        m_tree.takeNames(reinterpret_cast<const char*>(m_shared->base), m_nameFirst.back(), kept);
        m_shared->taken = true;
    } else {
        std::string names;
        LargeArrays::reservePopulated(names, m_nameFirst.back(), m_nameFirst.back());
        names.resize(m_nameFirst.back());
        forEach(pieceCount, 64, [&](std::size_t begin, std::size_t end) {
            for (std::size_t b = begin; b < end; ++b) {
                const std::string_view piece = m_pieces[b].names;
                if (!piece.empty())
                    std::memcpy(names.data() + m_nameFirst[b], piece.data(), piece.size());
            }
        });
        m_tree.takeNames(std::move(names));
    }
    return std::move(m_tree).finish();
}

FileTreePtr FileTreeBuilder::layOut(std::span<Join> joins, Totals totals, Depth depth, ParallelLoop* loop,
                                    FileNodeReservation* reservation)
{
    static_assert(sizeof(Record) == 20, "Record grew: every scanned entry pays for it twice");
    Layout layout(*this, totals, depth, loop);
    layout.gatherPieces(joins);
    layout.indexPieces(reservation);
    layout.placeNames();
    layout.groupChildren();
    ScanPhases::mark("group");
    layout.sumSizes();
    ScanPhases::mark("totals");
    layout.sortChildren();
    ScanPhases::mark("sort");
    layout.makeNodes(reservation);
    ScanPhases::mark("nodes");
    layout.placeNodes();
    ScanPhases::mark("layout and counts");
    FileTreePtr tree = layout.gatherNames();
    ScanPhases::mark("names");
    release();
    return tree;
}

} // namespace vostrand
