#pragma once

#include <cstdint>
#include <string>

namespace vostrand {

// One mounted file system as the drive watch sees it, before its space is read. Paths are bytes.
struct MountedVolume {
    std::string path;           // mount point
    std::string name;           // label, "System Disk" for "/" without one, else the mount point's last component
    std::string fileSystemType;
    bool isLocal = true;        // false for network file systems: their space is never read
    bool isBrowsable = true;    // false for pseudo file systems (proc, tmpfs, overlay, squashfs, ...)

    bool operator==(const MountedVolume&) const = default;
};

// A local, browsable volume with its space.
struct ProbedVolume {
    std::string path;
    std::string name;
    std::int64_t freeBytes = 0;
    std::int64_t totalBytes = 0;

    bool operator==(const ProbedVolume&) const = default;
};

} // namespace vostrand
