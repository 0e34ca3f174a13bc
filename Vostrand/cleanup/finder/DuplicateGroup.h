#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vostrand {

// Which file a name stands for: names of one (device, inode) pair are one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
    auto operator<=>(const FileIdentity&) const = default;
};

// What a file's metadata said when its content was read. A file rewritten in place keeps its identity and perhaps
// its size, but not its modification and change times.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

// Files of identical content: at least two distinct files, each listed by the first of its names the tree walk met,
// in walk order. The group keeps its tree alive, so the node pointers stay valid as long as the group.
struct DuplicateGroup {
    std::string id; // a random UUID in its 36-character text form, new for every search
    std::uint64_t sizeBytes = 0;
    FileTreePtr tree;
    std::vector<const FileNode*> files;
    std::vector<FileIdentity> identities; // of `files`, same order, as seen when their content was read
    std::vector<FileStamp> stamps;        // of `files`, same order, taken when their content was first read

    // The space that keeping one copy would free.
    std::uint64_t wastedBytes() const { return files.empty() ? 0 : sizeBytes * (files.size() - 1); }

    bool operator==(const DuplicateGroup&) const = default;
};

} // namespace vostrand
