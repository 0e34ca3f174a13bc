/*
 * Turns the mount table into a list of volumes and measures the space of those that are local and
 * browsable. mountedVolumes() reads the table and hands it to volumesOf(), which drops covered and
 * hidden mounts, keeps one mount per device, and classifies and names what is left.
 * probedVolumes() filters that list and awaits the capacity query for the remaining paths. The
 * classification uses the type string alone and must stay ahead of the label lookup and the space
 * query, which depend on it.
 */
#include "Vostrand/drivewatch/VolumeReader.h"

#include "Vostrand/filetree/FilesystemPresentation.h"

#include <QCoroFuture>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vostrand {

namespace {

constexpr std::array<std::string_view, 16> networkTypes{
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "davfs", "lustre", "gfs2",
    "ocfs2", "coda", "fuse.glusterfs"};
// FUSE file systems that reach a server.
constexpr std::array<std::string_view, 6> networkFuseTypes{"fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.davfs2",
                                                           "fuse.gvfsd-fuse", "fuse.curlftpfs"};
constexpr std::array<std::string_view, 27> pseudoTypes{
    "proc",      "sysfs",      "tmpfs",      "devtmpfs", "devpts",     "overlay",   "squashfs",  "cgroup",
    "cgroup2",   "securityfs", "debugfs",    "tracefs",  "configfs",   "fusectl",   "mqueue",    "hugetlbfs",
    "pstore",    "bpf",        "autofs",     "binfmt_misc", "efivarfs", "ramfs",    "nsfs",      "rpc_pipefs",
    "selinuxfs", "fuse.portal", "fuse.lxcfs"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The character after the prefix must be a slash, so "/run/user" lies below "/run" while "/runner"
// does not. The folder is expected without a trailing slash.
bool isAtOrBelow(const std::string& path, std::string_view folder)
{
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0
        && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string lastComponent(const std::string& path)
{
    const std::string trimmed = FilesystemPresentation::trimTrailingSlash(path);
    const auto slash = trimmed.rfind('/');
    const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return last.empty() ? trimmed : last;
}

} // namespace

bool VolumeReader::isNetworkFileSystem(const std::string& type)
{
    return contains(networkTypes, type) || contains(networkFuseTypes, type);
}

bool VolumeReader::isPseudoFileSystem(const std::string& type)
{
    return contains(pseudoTypes, type);
}

bool VolumeReader::isHiddenMountPoint(const std::string& path)
{
    // This test must come first, since "/run" in the list below would also hide everything under
    // "/run/media".
    if (isAtOrBelow(path, "/run/media"))
        return false;
    for (std::string_view folder : {"/proc", "/sys", "/dev", "/run", "/snap"}) {
        if (isAtOrBelow(path, folder))
            return true;
    }
    return false;
}

VolumeReader::LabelLookup labelsFromFolder(const std::string& byLabel)
{
    return [byLabel](const platform::MountEntry& entry) -> std::optional<std::string> {
        dev_t device = makedev(entry.major, entry.minor);
        struct stat source {};
        // A btrfs mount, for one, reports a device number that belongs to no block device, so the
        // number of the source node under /dev is preferred. If stat() fails, the number from the
        // table stays.
        if (entry.source.rfind("/dev/", 0) == 0 && ::stat(entry.source.c_str(), &source) == 0
            && S_ISBLK(source.st_mode))
            device = source.st_rdev;
        DIR* dir = ::opendir(byLabel.c_str());
        if (dir == nullptr)
            return std::nullopt;
        std::optional<std::string> label;
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat target {};
            // stat() follows the links in the folder, so the comparison is between block devices
            // and not between the links themselves.
            if (::stat((byLabel + "/" + name).c_str(), &target) == 0 && S_ISBLK(target.st_mode)
                && target.st_rdev == device) {
                label = FilesystemPresentation::decodeUdevLabel(name);
                // Leaves the loop without returning, so that closedir() below still runs.
                break;
            }
        }
        ::closedir(dir);
        return label;
    };
}

// roots is copied and not moved: the order in which arguments are evaluated is not fixed, so a
// move could empty byLabel before labelsFromFolder() reads it.
VolumeReader::VolumeReader(Roots roots, platform::VolumeCapacity capacity)
    : VolumeReader(roots, labelsFromFolder(roots.byLabel), std::move(capacity))
{
}

VolumeReader::VolumeReader(Roots roots, LabelLookup labels, platform::VolumeCapacity capacity)
    : m_roots(std::move(roots))
    , m_labels(std::move(labels))
    , m_capacity(std::move(capacity))
{
}

std::vector<MountedVolume> VolumeReader::volumesOf(const std::vector<platform::MountEntry>& table,
                                                   const LabelLookup& labels)
{
    // Later mounts on a point cover earlier ones.
    std::map<std::string, std::size_t> lastOnPoint;
    // With "/mnt" at rows 2 and 5, the map ends up holding 5, and the loop below skips row 2.
    for (std::size_t i = 0; i < table.size(); ++i)
        lastOnPoint[table[i].mountPoint] = i;
    // Of the mounts of one device, the shortest mount point (the first of equal length) stands for it.
    std::map<std::pair<unsigned, unsigned>, std::size_t> chosenForDevice;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const platform::MountEntry& entry = table[i];
        // Covered mounts go before a device picks its mount point; a device whose only mount is
        // covered does not appear at all.
        if (lastOnPoint[entry.mountPoint] != i || isHiddenMountPoint(entry.mountPoint))
            continue;
        const auto device = std::make_pair(entry.major, entry.minor);
        auto [chosen, inserted] = chosenForDevice.emplace(device, i);
        if (!inserted && entry.mountPoint.size() < table[chosen->second].mountPoint.size())
            chosen->second = i;
    }
    std::vector<std::size_t> kept;
    for (const auto& [device, index] : chosenForDevice)
        kept.push_back(index);
    // The map is ordered by device number; sorting the indices restores the order of the table.
    std::sort(kept.begin(), kept.end());

    std::vector<MountedVolume> volumes;
    volumes.reserve(kept.size());
    for (std::size_t index : kept) {
        const platform::MountEntry& entry = table[index];
        MountedVolume volume;
        volume.path = entry.mountPoint;
        volume.fileSystemType = entry.fileSystemType;
        volume.isLocal = !isNetworkFileSystem(entry.fileSystemType);
        volume.isBrowsable = !isPseudoFileSystem(entry.fileSystemType);
        std::optional<std::string> label;
        // The lookup may stat the mount's source, so it is skipped for network and pseudo types.
        // An empty function is allowed and means no labels.
        if (volume.isLocal && volume.isBrowsable && labels)
            label = labels(entry);
        if (label && !label->empty())
            volume.name = *label;
        else if (entry.mountPoint == "/")
            volume.name = std::string(FilesystemPresentation::kSystemDiskName);
        else
            volume.name = lastComponent(entry.mountPoint);
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<MountedVolume> VolumeReader::mountedVolumes() const
{
    return volumesOf(platform::readMountTable(m_roots.mountInfo), m_labels);
}

QCoro::Task<std::vector<ProbedVolume>> VolumeReader::probedVolumes()
{
    std::vector<MountedVolume> candidates;
    std::vector<std::string> paths;
    std::vector<MountedVolume> mounted = mountedVolumes(); // named: see GaugelingService::probeVolumes
    for (MountedVolume& volume : mounted) {
        if (!volume.isLocal || !volume.isBrowsable)
            continue;
        // The path is copied before the next line moves the volume away. Both lists grow together,
        // so index i means the same volume in each, and the results are matched by that index.
        paths.push_back(volume.path);
        candidates.push_back(std::move(volume));
    }
    const platform::VolumeCapacity::Result spaces = co_await m_capacity.query(paths);
    std::vector<ProbedVolume> probed;
    for (std::size_t i = 0; i < candidates.size() && i < spaces.size(); ++i) {
        const std::optional<platform::VolumeSpace>& space = spaces[i];
        // A volume without an answer or with a total below 1 is dropped, so callers can divide by
        // the total.
        if (!space || space->totalBytes < 1)
            continue;
        probed.push_back({candidates[i].path, candidates[i].name, std::max<std::int64_t>(space->freeBytes, 0),
                          space->totalBytes});
    }
    co_return probed;
}

} // namespace vostrand
