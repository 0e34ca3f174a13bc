#pragma once

#include <cstddef>

namespace vostrand {

// Room for the nodes of a tree still being scanned: address space reserved at once, mapped a stretch at a time
// while the walk runs (by a thread that would otherwise wait), so that laying the tree out maps nothing. What the
// tree does not use goes back when it is laid out (TreeLayout takes the room over).
//
// Threads: one thread at a time; the layout that takes it over runs after the walk.
class FileNodeReservation {
public:
    FileNodeReservation();
    ~FileNodeReservation();
    FileNodeReservation(const FileNodeReservation&) = delete;
    FileNodeReservation& operator=(const FileNodeReservation&) = delete;

    // Maps room for at least `count` nodes in all.
    void mapFor(std::size_t count);
    // Gives back what is mapped past room for `count` nodes (the tree will need no more).
    void unmapBeyond(std::size_t count);

private:
    friend class TreeLayout;
    std::byte* m_base = nullptr;
    std::size_t m_reserved = 0; // bytes
    std::size_t m_mapped = 0;
};

} // namespace vostrand
