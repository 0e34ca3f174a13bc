#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vostrand {

// Which item a name stands for and on which mount it lives, as statx tells. Bind mounts of one file system share
// device and inode numbers but not a mount id, so "same mount" compares mount ids wherever the kernel gives them.
struct ItemIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t mountId = 0; // 0 when the kernel does not say
    bool mountRoot = false;    // the root of a mount (a mount point seen from above)
    std::uint32_t mode = 0;
    std::uint64_t size = 0;

    bool isDirectory() const;
    bool sameFile(const ItemIdentity& other) const { return device == other.device && inode == other.inode; }
    bool sameMount(const ItemIdentity& other) const;
    // The same file reached through the same mount.
    bool sameItem(const ItemIdentity& other) const { return sameFile(other) && sameMount(other); }
};

// The entry `name` of the open folder `folder`, a link taken as itself; an empty name looks at the folder itself.
// Nothing (errno set) when it cannot be looked at.
std::optional<ItemIdentity> identityAt(int folder, const std::string& name);

// Whatever `path` leads to, links followed all the way.
std::optional<ItemIdentity> identityOfPath(const std::string& path);

} // namespace vostrand
