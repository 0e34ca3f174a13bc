#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One line of the kernel's mount table (/proc/self/mountinfo), its path fields unescaped:
//   id parent MAJ:MIN root mountpoint options [optional fields...] - fstype source superoptions
struct MountEntry {
    int id = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;       // the folder of the file system that is mounted here (not "/" for bind mounts)
    std::string mountPoint;
    std::string options;    // per-mount options ("rw,nosuid,...")
    std::string fileSystemType;
    std::string source;     // "/dev/sda2", "tmpfs", a server's share, ...

    bool operator==(const MountEntry&) const = default;
};

// The entries of a mount table's text, in its order; malformed lines are left out.
std::vector<MountEntry> parseMountTable(std::string_view text);

// The process's mount table (or the file at `path`); empty when it cannot be read.
std::vector<MountEntry> readMountTable(const std::string& path = "/proc/self/mountinfo");

// The mount points that lie strictly below `folder`, relative to it, each once, in table order. `folder` is a
// canonical path of this process's view, reached through the mount with id `mountId` (0 when unknown). Besides the
// mount points under that path, this finds those that another view of the same file system (a bind mount of it
// elsewhere) holds below the same folder: renaming the folder would carry them along too.
std::vector<std::string> mountPointsBelow(const std::vector<MountEntry>& table, const std::string& folder,
                                          int mountId);

// The mount table escapes blanks, tabs, new lines and backslashes in paths as three octal digits ("\040").
std::string unescapeMountField(std::string_view field);

} // namespace platform
