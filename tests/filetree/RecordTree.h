#pragma once

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ParallelLoop.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The oracle for FileTreeBuilder::finishJoined(): a tree written down as a plain list of records, in the builder's
// calls, into whose reserved slots subtrees are grafted by copying their records, then built by one builder with
// finish(). Joining the same pieces must lay out the very same tree. It copies where the builder avoids copying, on
// purpose: slow and obviously right.
class RecordTree {
public:
    using Ref = vostrand::FileTreeBuilder::Ref;
    static constexpr Ref kRoot = vostrand::FileTreeBuilder::kRoot;

    RecordTree(std::string rootPath, std::string_view rootName, std::uint64_t rootOwnSize)
        : m_rootPath(std::move(rootPath))
    {
        m_records.push_back({0, std::string(rootName), rootOwnSize, true, false});
    }

    Ref addDirectory(Ref parent, std::string_view name, std::uint64_t ownSize)
    {
        return add({parent, std::string(name), ownSize, true, false});
    }
    Ref addFile(Ref parent, std::string_view name, std::uint64_t size)
    {
        return add({parent, std::string(name), size, false, false});
    }
    // A slot that graft() fills; one never filled is dropped, as the builder drops it.
    Ref reserve(Ref parent) { return add({parent, {}, 0, false, true}); }
    std::size_t recordCount() const { return m_records.size(); }

    // `subtree`'s root takes the place of `slot` (keeping its parent, so its place among its siblings); every other
    // record of the subtree lands after the records already here, in its order, its parents renumbered. A slot may
    // thus lie in a subtree grafted earlier.
    void graft(Ref slot, const RecordTree& subtree)
    {
        const auto base = static_cast<Ref>(m_records.size());
        for (std::size_t i = 1; i < subtree.m_records.size(); ++i) {
            Record r = subtree.m_records[i];
            r.parent = r.parent == kRoot ? slot : base + r.parent - 1;
            m_records.push_back(std::move(r));
        }
        Record root = subtree.m_records.front();
        root.parent = m_records[slot].parent;
        m_records[slot] = std::move(root);
    }

    // The records in order through one builder (parents precede children, so each parent's Ref is the same there).
    vostrand::FileTreePtr finish(vostrand::ParallelLoop* loop = nullptr) const
    {
        vostrand::FileTreeBuilder b(m_rootPath, m_records.front().name, m_records.front().size);
        for (std::size_t i = 1; i < m_records.size(); ++i) {
            const Record& r = m_records[i];
            if (r.isSlot)
                b.reserve(r.parent);
            else if (r.isDirectory)
                b.addDirectory(r.parent, r.name, r.size);
            else
                b.addFile(r.parent, r.name, r.size);
        }
        return std::move(b).finish(vostrand::FileTreeBuilder::Totals::compute,
                                   vostrand::FileTreeBuilder::Depth::fromRoot, loop);
    }

private:
    struct Record {
        Ref parent;
        std::string name;
        std::uint64_t size;
        bool isDirectory;
        bool isSlot;
    };

    Ref add(Record record)
    {
        m_records.push_back(std::move(record));
        return static_cast<Ref>(m_records.size() - 1);
    }

    std::string m_rootPath;
    std::vector<Record> m_records;
};
