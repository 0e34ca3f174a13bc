#pragma once

#include "Vostrand/drivewatch/MountedVolume.h"

#include "Platform/MountTable.h"
#include "Platform/VolumeCapacity.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vostrand {

// Where the mount table and the volume labels are read from.
struct VolumeRoots {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string byLabel = "/dev/disk/by-label";
};

// Where the drive watch gets its volumes from; faked in tests.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // The local, browsable volumes whose space could be read, in mount-table order.
    virtual QCoro::Task<std::vector<ProbedVolume>> probedVolumes() = 0;
};

// The mounted volumes of /proc/self/mountinfo. Every mount is classified by its file-system type before anything
// touches it: network file systems are not local and their space is never read (a stale server would hang the
// read); pseudo file systems are not browsable; mounts under /proc, /sys, /dev, /run (except /run/media) and /snap
// are left out. Mounts of one device (bind mounts, btrfs subvolumes) are one volume, at the shortest mount point;
// of two mounts on one point the later one counts, since it covers the earlier.
//
// Threads: the table and labels are read on the calling thread (cheap, local); the space is read on the thread pool.
class VolumeReader final : public VolumeSource {
public:
    // The label of a mount's device, if it has one.
    using LabelLookup = std::function<std::optional<std::string>(const platform::MountEntry&)>;

    using Roots = VolumeRoots;

    explicit VolumeReader(Roots roots = {}, platform::VolumeCapacity capacity = platform::VolumeCapacity());
    // For tests: labels from a function instead of the by-label folder.
    VolumeReader(Roots roots, LabelLookup labels, platform::VolumeCapacity capacity);

    // The volumes of a mount table, classified, in table order.
    static std::vector<MountedVolume> volumesOf(const std::vector<platform::MountEntry>& table,
                                                const LabelLookup& labels);
    static bool isNetworkFileSystem(const std::string& type);
    static bool isPseudoFileSystem(const std::string& type);
    static bool isHiddenMountPoint(const std::string& path);

    std::vector<MountedVolume> mountedVolumes() const;
    QCoro::Task<std::vector<ProbedVolume>> probedVolumes() override;

private:
    Roots m_roots;
    LabelLookup m_labels;
    platform::VolumeCapacity m_capacity;
};

// Labels from a /dev/disk/by-label folder, matched by the block device of the mount's source (or its device number).
VolumeReader::LabelLookup labelsFromFolder(const std::string& byLabel);

} // namespace vostrand
