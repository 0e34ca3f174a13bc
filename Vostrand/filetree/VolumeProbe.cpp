/*
 * Resolves a path to a block device number, follows the sysfs link for that number to the real
 * device folder, and reads the rotational flag there, first descending into the devices a stacked
 * one is built on. Control runs one way, from the path overload to the number overload to the
 * recursive check. A step that fails answers false, so true needs a positive finding.
 */
#include "Vostrand/filetree/VolumeProbe.h"

#include "Platform/MountTable.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vostrand {

namespace fs = std::filesystem;

namespace {

// Device-mapper over md over partitions is about as deep as real stacks go; the limit also stops a cycle.
constexpr int kMaxStackDepth = 8;

std::string readFirstLine(const fs::path& file)
{
    // A file that cannot be opened leaves the line empty, which the caller's comparison with "0"
    // takes as not solid-state.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

VolumeProbe::VolumeProbe(std::string sysRoot, std::string mountInfoPath)
    : m_sysRoot(std::move(sysRoot))
    , m_mountInfoPath(std::move(mountInfoPath))
{
}

bool VolumeProbe::isSolidState(const std::string& path) const
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    unsigned maj = ::major(st.st_dev);
    unsigned min = ::minor(st.st_dev);
    if (maj == 0) {
        const std::string source = mountSource(maj, min);
        struct stat device {};
        // A source such as "tmpfs" stops here. For a device node, st_rdev below is the device's
        // own number, while st_dev would be that of the file system holding the node.
        if (source.rfind("/dev/", 0) != 0 || ::stat(source.c_str(), &device) != 0 || !S_ISBLK(device.st_mode))
            return false;
        maj = ::major(device.st_rdev);
        min = ::minor(device.st_rdev);
    }
    return isSolidState(maj, min);
}

bool VolumeProbe::isSolidState(unsigned major, unsigned minor) const
{
    std::error_code ec;
    const fs::path link = fs::path(m_sysRoot) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    // The link must be resolved because the parent step works on the real layout: 8:2 may lead to
    // .../block/sda/sda2, whose parent is sda.
    const fs::path device = fs::canonical(link, ec);
    if (ec)
        return false;
    return diskIsSolidState(device.string(), 0);
}

bool VolumeProbe::diskIsSolidState(const std::string& deviceDirectory, int depth) const
{
    if (depth >= kMaxStackDepth)
        return false;
    std::error_code ec;
    fs::path disk(deviceDirectory);
    // A partition's folder sits inside its disk's folder and has no queue of its own.
    if (fs::exists(disk / "partition", ec))
        disk = disk.parent_path();

    // Loop devices inherit nothing useful: the file behind them may live anywhere.
    if (disk.filename().string().rfind("loop", 0) == 0)
        return false;

    const fs::path slaves = disk / "slaves";
    if (fs::is_directory(slaves, ec)) {
        bool any = false;
        for (const fs::directory_entry& entry : fs::directory_iterator(slaves, ec)) {
            const fs::path below = fs::canonical(entry.path(), ec);
            if (ec || !diskIsSolidState(below.string(), depth + 1))
                return false;
            any = true;
        }
        if (ec)
            return false;
        // A plain disk can have an empty slaves folder; it falls through to its own flag.
        if (any)
            return true;
    }

    return readFirstLine(disk / "queue" / "rotational") == "0";
}

std::string VolumeProbe::mountSource(unsigned major, unsigned minor) const
{
    for (const platform::MountEntry& entry : platform::readMountTable(m_mountInfoPath)) {
        if (entry.major == major && entry.minor == minor)
            return entry.source;
    }
    return {};
}

} // namespace vostrand
