#pragma once

#include "Vostrand/filetree/FileNodeReservation.h"
#include "Vostrand/filetree/FileTree.h"
#include "Vostrand/filetree/TreeLayout.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrand {

class FileTreeBuilder;
class ParallelLoop;

// Room for the records and names of the builders one thread makes one after another (a parallel scan's worker):
// each builder grows in place where the one made before it ended, so it never copies what it holds to grow and
// keeps no spare room. Builders made on a thread while a Use of an arena is alive there keep their records in it
// (until one grows when it is no longer the last made, or fills the arena: it then moves to arrays of its own).
// The arena must outlive the builders made in it.
class BuilderArena {
public:
    BuilderArena();
    ~BuilderArena();
    BuilderArena(const BuilderArena&) = delete;
    BuilderArena& operator=(const BuilderArena&) = delete;

    // Arenas whose names lie in one stretch of address space, a slice each: a tree laid out from builders made in
    // them (every piece's names there) keeps the names where they were stored instead of copying them.
    static std::vector<std::unique_ptr<BuilderArena>> sharingNames(std::size_t count);

    class Use {
    public:
        explicit Use(BuilderArena& arena);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        BuilderArena* m_previous;
    };

private:
    friend class FileTreeBuilder;
    struct Range {
        std::byte* base = nullptr;
        std::size_t reserved = 0;
        std::size_t used = 0; // bytes, from base
        std::size_t mapped = 0;

        std::byte* end() const { return base + used; }
        // `bytes` more at the end; false when the reservation is full.
        bool extend(std::size_t bytes);
    };
    static Range reserveRange(std::size_t bytes);
    // The stretch of sharingNames(): unmapped with the last of its arenas, unless a tree took it over.
    struct SharedNames {
        std::byte* base = nullptr;
        std::size_t reserved = 0;
        bool taken = false;
        ~SharedNames();
    };
    BuilderArena(std::shared_ptr<SharedNames> names, std::size_t sliceBegin, std::size_t sliceBytes);
    // Whether names may still go here: not once a tree took the stretch this arena's names are a slice of.
    bool holdsNames() const { return m_names.base && !(m_sharedNames && m_sharedNames->taken); }

    Range m_records;
    Range m_names;
    std::shared_ptr<SharedNames> m_sharedNames; // m_names is a slice of it
    const FileTreeBuilder* m_last = nullptr; // the builder whose records and names end both ranges
};

// The front half of making a tree from items met one at a time: both scan engines and the plain cache reader feed
// it, then call finish(). It holds the records, sums the sizes and groups and orders each folder's children; the
// nodes themselves are written by TreeLayout alone, fed from the records (the parallel cache loader feeds it too).
//
// Records are appended in the order the caller meets items; a record's parent must already exist, so parents always
// precede their children. finish() groups children, computes totals bottom-up, orders each folder's children by
// TreeLayout's rule (largest first, equal sizes in the order they were added) and has the tree laid out breadth-first,
// all without recursion, so chains of any depth are safe.
//
// Not thread-safe: one builder per thread. A parallel walk builds subtrees in builders of their own for reserved
// slots, which keeps sibling order independent of which worker finished first, and lays the tree out straight from
// them with finishJoined().
class FileTreeBuilder {
public:
    using Ref = std::uint32_t;
    static constexpr Ref kRoot = 0;

    enum class Totals {
        compute, // size = own size + children's sizes; counts summed from the children
        asGiven, // sizes and counts are exactly what setTotals() stored (a cached tree)
    };
    using Depth = TreeLayout::Depth;

    // `rootPath` is the scanned location; `rootName` its display name; `rootOwnSize` the root entry's own size.
    FileTreeBuilder(std::string rootPath, std::string_view rootName, std::uint64_t rootOwnSize);

    // A folder whose own directory entry is `ownSize` bytes.
    Ref addDirectory(Ref parent, std::string_view name, std::uint64_t ownSize);
    // A file, symbolic link or package (anything shown as a single item).
    Ref addFile(Ref parent, std::string_view name, std::uint64_t size);
    // Grows a node's own size (a package folding in the files inside it).
    void addBytes(Ref node, std::uint64_t bytes);
    // Stores a node's final size and counts, for Totals::asGiven.
    void setTotals(Ref node, std::uint64_t size, std::int64_t fileCount, std::int64_t directoryCount);

    // Holds a child position under `parent` for a subtree that finishJoined() puts there. A slot never filled is
    // dropped.
    Ref reserve(Ref parent);

    // A subtree's records and names once its builder is gone, for finishJoined(): they stay in the arena they
    // were made in (which must outlive the layout), or move here.
    class Detached {
    public:
        Detached() = default;

    private:
        friend class FileTreeBuilder;
        std::span<std::byte> m_records; // of Record
        std::string_view m_names;
        std::vector<std::byte> m_ownRecords;
        std::vector<char> m_ownNames;
    };
    Detached detach() &&;

    // A subtree met by one walk and walked by another: its root takes the place of record `node` of piece `into`,
    // keeping that record's place among its siblings (the subtree's root path is ignored). Piece 0 is the builder
    // finishJoined() is called on, piece k the k-th join's subtree; `into` is an earlier piece, and `node` is not its
    // root, has no records below it and is joined once.
    struct Join {
        std::uint32_t into;
        Ref node;
        Detached subtree;
    };
    // The tree that copying every subtree in turn into its slot and then finish() would make (sizes computed, depth
    // from the root), laid out straight from the pieces, without copying their records into one first. Consumes this
    // builder; the joins may go once it returns. Throws std::invalid_argument for a join that breaks the rules above.
    // Its nodes go into `nodes` when given and large enough.
    FileTreePtr finishJoined(std::span<Join> joins, ParallelLoop* loop = nullptr, FileNodeReservation* nodes = nullptr) &&;

    // Room for this many records and name bytes in all, so that adding a known amount allocates once.
    void reserveCapacity(std::size_t records, std::size_t nameBytes);

    std::size_t recordCount() const { return m_arena ? m_arenaRecordCount : m_records.size(); }
    std::size_t nameBytes() const { return m_arena ? m_arenaNameBytes : m_names.size(); }
    bool isDirectory(Ref node) const { return records()[node].isDirectory; }
    std::uint64_t ownSize(Ref node) const { return records()[node].size; }

    // Consumes the builder; the sorting and the layout of wide levels run on `loop`'s threads when one is given.
    // Throws std::length_error when the tree exceeds the arena's limits.
    FileTreePtr finish(Totals totals = Totals::compute, Depth depth = Depth::fromRoot, ParallelLoop* loop = nullptr) &&;

private:
    // 20 bytes: a million-entry scan holds every record while the final tree is laid out. Counts are kept apart,
    // only for trees whose totals are given.
    struct [[gnu::packed, gnu::aligned(4)]] Record {
        std::uint64_t size = 0;
        std::uint32_t parent = 0; // once the layout found the children in runs: where this record's run begins
        std::uint32_t nameOffset = 0;
        std::uint16_t nameLength = 0;
        bool isDirectory = false;
        bool isPlaceholder : 1 = false; // a slot: joined to the subtree numbered nameOffset, else left out
        // The layout's: the children of this record lie in one run of records, and this record ends a run.
        bool hasRun : 1 = false;
        bool endsRun : 1 = false;
    };
    static constexpr std::uint32_t kUnfilled = UINT32_MAX; // the nameOffset of a slot nothing was joined to
    static constexpr std::uint32_t kNone = UINT32_MAX; // the root's parent; no run
    using Counts = TreeLayout::Counts;

    Ref add(Ref parent, std::string_view name, bool isDirectory, std::uint64_t size);
    // finish()'s and finishJoined()'s work, split into its phases (in the .cpp).
    class Layout;
    FileTreePtr layOut(std::span<Join> joins, Totals totals, Depth depth, ParallelLoop* loop,
                       FileNodeReservation* reservation);
    std::uint32_t storeName(std::string_view name, std::uint16_t& length);

    std::span<Record> records();
    std::span<const Record> records() const;
    std::string_view names() const;
    void append(const Record& record);
    // Moves the records and names into arrays of this builder's own.
    void leaveArena();
    // Gives back the records and names.
    void release();

    std::string m_rootPath;
    std::vector<Record> m_records; // unless the builder is in an arena
    std::vector<Counts> m_counts; // by record; empty unless setTotals() was called
    std::string m_names;
    std::size_t m_recordsMapped = 0; // records and name bytes mapped ahead of what is filled
    std::size_t m_namesMapped = 0;
    BuilderArena* m_arena = nullptr; // else: the records and names at these places of the arena
    std::size_t m_arenaRecords = 0;
    std::size_t m_arenaRecordCount = 0;
    std::size_t m_arenaNames = 0;
    std::size_t m_arenaNameBytes = 0;
};

} // namespace vostrand
