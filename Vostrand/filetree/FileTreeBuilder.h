#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrand {

class ParallelLoop;

// The one way every tree is made: both scan engines and the cache reader feed it, then call finish().
//
// Records are appended in the order the caller meets items; a record's parent must already exist, so parents always
// precede their children. finish() groups children, computes totals bottom-up, sorts each folder's children by size
// (largest first, stable, so equal sizes keep the order they were added in) and lays the tree out breadth-first,
// all without recursion, so chains of any depth are safe.
//
// Not thread-safe: one builder per thread. A parallel walk builds subtrees in builders of their own and grafts them
// into reserved slots, which keeps sibling order independent of which worker finished first.
class FileTreeBuilder {
public:
    using Ref = std::uint32_t;
    static constexpr Ref kRoot = 0;

    enum class Totals {
        compute, // size = own size + children's sizes; counts summed from the children
        asGiven, // sizes and counts are exactly what setTotals() stored (a cached tree)
    };
    enum class Depth {
        fromRoot, // root 0, each child one more than its parent
        zero,     // every node 0 (a tree rebuilt from the cache)
    };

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

    // Holds a child position under `parent` for a subtree that graft() fills later. A slot never filled is dropped.
    Ref reserve(Ref parent);
    // Puts `subtree`'s root (with everything below it) into `slot`; the subtree's root path is ignored.
    void graft(Ref slot, FileTreeBuilder&& subtree);

    struct Graft {
        Ref slot;
        FileTreeBuilder* subtree; // emptied by graftAll()
    };
    // The same as graft() for each in turn, so a slot may lie in an earlier subtree: every subtree's records but its
    // root land after the records already here, in this order (the i-th at recordCount() plus the records of the
    // earlier ones less their roots). The copying runs on `loop`'s threads when one is given.
    void graftAll(std::span<const Graft> grafts, ParallelLoop* loop = nullptr);

    // Room for this many records and name bytes in all, so that grafting a known amount allocates once.
    void reserveCapacity(std::size_t records, std::size_t nameBytes);

    std::size_t recordCount() const { return m_records.size(); }
    std::size_t nameBytes() const { return m_names.size(); }
    bool isDirectory(Ref node) const { return m_records[node].isDirectory; }
    std::uint64_t ownSize(Ref node) const { return m_records[node].size; }

    // Consumes the builder; the sorting and the layout of wide levels run on `loop`'s threads when one is given.
    // Throws std::length_error when the tree exceeds the arena's limits.
    FileTreePtr finish(Totals totals = Totals::compute, Depth depth = Depth::fromRoot, ParallelLoop* loop = nullptr) &&;

private:
    // 20 bytes: a million-entry scan holds every record while the final tree is laid out. Counts are kept apart,
    // only for trees whose totals are given.
    struct [[gnu::packed, gnu::aligned(4)]] Record {
        std::uint64_t size = 0;
        std::uint32_t parent = 0;
        std::uint32_t nameOffset = 0;
        std::uint16_t nameLength = 0;
        bool isDirectory = false;
        bool isPlaceholder = false;
    };
    struct Counts {
        std::uint32_t files = 0; // fewer than 2^32 nodes, so counts fit
        std::uint32_t directories = 0;
    };

    Ref add(Ref parent, std::string_view name, bool isDirectory, std::uint64_t size);
    std::uint32_t storeName(std::string_view name, std::uint16_t& length);

    std::string m_rootPath;
    std::vector<Record> m_records;
    std::vector<Counts> m_counts; // by record; empty unless setTotals() was called
    std::string m_names;
    std::size_t m_recordsMapped = 0; // records and name bytes mapped ahead of what is filled
    std::size_t m_namesMapped = 0;
};

} // namespace vostrand
