/*
 * Checks how a mount table becomes the list of volumes offered to a user: which mounts are kept,
 * how they are named, whose space is measured and how the result is sorted. One text table feeds
 * several tests, either parsed directly and handed to the static volumesOf, or written to a
 * temporary file that a VolumeReader reads asynchronously. Label lookup and space measurement are
 * passed in as callables, so the expected values do not depend on the disks of the machine. Some
 * checks pick volumes by position, so a line added to the table or moved in it can shift their
 * indexes.
 */
#include "Vostrand/drivewatch/GaugelingVolumeInfo.h"
#include "Vostrand/drivewatch/VolumeReader.h"

#include "support/TaskWait.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

using vostrand::GaugelingVolumeInfo;
using vostrand::MountedVolume;
using vostrand::ProbedVolume;
using vostrand::VolumeReader;

namespace {

// A mount table with what real machines hold: the root and its bind mount, btrfs subvolumes of one device, two
// mounts on one point, escaped names, network and pseudo file systems, hidden system mounts and broken lines.
constexpr char mountInfo[] =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:5 / /proc rw - proc proc rw\n"
    "24 22 0:20 / /sys rw - sysfs sysfs rw\n"
    "25 22 0:6 / /dev rw - devtmpfs udev rw\n"
    "26 22 0:24 / /run rw - tmpfs tmpfs rw\n"
    "27 22 0:25 / /tmp rw - tmpfs tmpfs rw\n"
    "28 22 8:2 /srv/export /srv/bound rw - ext4 /dev/sda2 rw\n"
    "29 22 0:40 / /home rw - btrfs /dev/sdb1 rw,subvol=/@home\n"
    "30 22 0:40 / /home/ann/snapshots rw - btrfs /dev/sdb1 rw,subvol=/@snap\n"
    "31 22 8:17 / /media/ann/My\\040Disk rw - vfat /dev/sdb1 rw\n"
    "32 22 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
    "33 22 0:51 / /mnt/box rw - fuse.sshfs ann@box: rw\n"
    "34 22 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n"
    "35 22 8:33 / /run/media/ann/USB rw - exfat /dev/sdc1 rw\n"
    "36 22 8:49 / /mnt/data rw - ext4 /dev/sdd1 rw\n"
    "37 22 8:50 / /mnt/data rw - xfs /dev/sdd2 rw\n"
    "38 22 0:60 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "this line is broken\n"
    "39 22 8:65 / /mnt/back\\134slash\\011tab rw - ext4 /dev/sde1 rw\n";

std::vector<platform::MountEntry> table()
{
    return platform::parseMountTable(mountInfo);
}

// Builds a lookup keyed by the mount's source, such as "/dev/sda2". The map is captured by value,
// so the lookup stays usable after this call has returned. A source that is not in the map gives
// nullopt, which sends the naming on to its next rule.
VolumeReader::LabelLookup labels(std::map<std::string, std::string> bySource)
{
    return [bySource](const platform::MountEntry& entry) -> std::optional<std::string> {
        const auto found = bySource.find(entry.source);
        if (found == bySource.end())
            return std::nullopt;
        return found->second;
    };
}

std::vector<std::string> pathsOf(const std::vector<MountedVolume>& volumes)
{
    std::vector<std::string> paths;
    for (const MountedVolume& volume : volumes)
        paths.push_back(volume.path);
    return paths;
}

} // namespace

TEST(VolumeReader, KeepsOneVolumePerDeviceAndLeavesOutHiddenMounts)
{
    const auto volumes = VolumeReader::volumesOf(table(), labels({}));
    // /srv/bound goes because it shares device 8:2 with /, and /home/ann/snapshots because it
    // shares 0:40 with /home. My Disk stays although its source /dev/sdb1 is also that of /home:
    // its device number, 8:17, differs. The broken line yields no volume and does not stop the
    // lines after it. Network, tmpfs and overlay mounts are still listed at this stage; they drop
    // out when space is read.
    EXPECT_EQ(pathsOf(volumes), (std::vector<std::string>{"/", "/tmp", "/home", "/media/ann/My Disk", "/mnt/share",
                                                          "/mnt/box", "/run/media/ann/USB", "/mnt/data",
                                                          "/var/lib/docker/overlay2/x/merged",
                                                          "/mnt/back\\slash\ttab"}));
    // Of two mounts on /mnt/data, the later (xfs) covers the earlier.
    const auto data = std::find_if(volumes.begin(), volumes.end(), [](const auto& v) { return v.path == "/mnt/data"; });
    ASSERT_NE(data, volumes.end());
    EXPECT_EQ(data->fileSystemType, "xfs");
}

// The two questions are independent: a network type is still browsable, and a pseudo type still
// counts as local. Only a type that passes both, such as ext4, has its space read.
TEST(VolumeReader, ClassifiesByFileSystemType)
{
    const struct {
        const char* type;
        bool local;
        bool browsable;
    } cases[] = {{"ext4", true, true},       {"btrfs", true, true},        {"vfat", true, true},
                 {"nfs4", false, true},      {"cifs", false, true},        {"fuse.sshfs", false, true},
                 {"tmpfs", true, false},     {"overlay", true, false},     {"squashfs", true, false},
                 {"proc", true, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(!VolumeReader::isNetworkFileSystem(c.type), c.local) << c.type;
        EXPECT_EQ(!VolumeReader::isPseudoFileSystem(c.type), c.browsable) << c.type;
    }
    // Hiding works on whole path components: /run/user/1000 lies under /run, while /running merely
    // starts with the same letters, as /snapshots does with /snap. /run/media is the exception
    // below /run, since removable disks are mounted there.
    for (const char* hidden : {"/proc", "/sys/fs/cgroup", "/dev/shm", "/run/user/1000", "/snap/core/1"})
        EXPECT_TRUE(VolumeReader::isHiddenMountPoint(hidden)) << hidden;
    for (const char* shown : {"/", "/run/media/ann/USB", "/running", "/snapshots", "/home"})
        EXPECT_FALSE(VolumeReader::isHiddenMountPoint(shown)) << shown;
}

TEST(VolumeReader, NamesComeFromTheLabelThenTheSystemDiskThenTheLastComponent)
{
    const auto unlabelled = VolumeReader::volumesOf(table(), labels({}));
    EXPECT_EQ(unlabelled[0].name, "System Disk");
    // Index 3 is /media/ann/My Disk, which has no label and is not the root, so its last path
    // component becomes the name.
    EXPECT_EQ(unlabelled[3].name, "My Disk");

    // The label wins over both other rules: / is no longer "System Disk", and index 6, mounted on
    // /run/media/ann/USB, is called "Stick" instead of "USB".
    const auto labelled = VolumeReader::volumesOf(table(), labels({{"/dev/sda2", "Debian"}, {"/dev/sdc1", "Stick"}}));
    EXPECT_EQ(labelled[0].name, "Debian");
    EXPECT_EQ(labelled[6].name, "Stick");
}

// The space of network and pseudo file systems is never read, and reading happens off the calling thread.
TEST(VolumeReader, ReadsSpaceOnlyOfLocalBrowsableVolumesOffTheCallingThread)
{
    testsupport::TempTree tree;
    tree.file("mountinfo", mountInfo);
    std::mutex lock;
    std::set<std::string> read;
    std::atomic<bool> onCaller{false};
    QThread* const caller = QThread::currentThread();
    // This probe stands in for the real space query. It records the paths it is asked about and
    // whether it ever ran on the test's own thread; the mutex and the atomic keep both records
    // sound if several threads call it at once.
    VolumeReader reader({tree.path("mountinfo"), tree.path("no-labels")}, labels({}),
                        platform::VolumeCapacity([&](const std::string& path) -> std::optional<platform::VolumeSpace> {
                            if (QThread::currentThread() == caller)
                                onCaller = true;
                            std::lock_guard guard(lock);
                            read.insert(path);
                            if (path == "/tmp" || path == "/mnt/data")
                                return std::nullopt;
                            if (path == "/home")
                                return platform::VolumeSpace{5, 0}; // no total: left out
                            return platform::VolumeSpace{25, 100};
                        }));
    const std::vector<ProbedVolume> probed = testsupport::waitFor(reader.probedVolumes());

    EXPECT_FALSE(onCaller.load());
    // Six of the ten listed volumes are asked for their space. /tmp and the overlay are pseudo,
    // /mnt/share and /mnt/box are network mounts, and those four must not reach the probe at all.
    EXPECT_EQ(read, (std::set<std::string>{"/", "/home", "/media/ann/My Disk", "/run/media/ann/USB", "/mnt/data",
                                           "/mnt/back\\slash\ttab"}));
    // Of the six, /mnt/data gave no answer and /home a total of 0, which leaves four in table
    // order. The assertion stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(probed.size(), 4u);
    EXPECT_EQ(probed[0], (ProbedVolume{"/", "System Disk", 25, 100}));
    EXPECT_EQ(probed[1].path, "/media/ann/My Disk");
}

// Upper and lower case compare equal and digits compare as numbers, so 2 comes before 10. "disk 2"
// and "DISK 2" are then a tie, and /b stays ahead of /d as it was in the input.
TEST(GaugelingVolumeInfo, SortsByNameWithNumbersByValueAndKeepsTiesInOrder)
{
    std::vector<GaugelingVolumeInfo> volumes{{"/a", QStringLiteral("Disk 10"), 1, 2}, {"/b", QStringLiteral("disk 2"), 1, 2},
                                             {"/c", QStringLiteral("Backup"), 1, 2},  {"/d", QStringLiteral("DISK 2"), 1, 2},
                                             {"/e", QStringLiteral("archive"), 1, 2}};
    GaugelingVolumeInfo::sortByName(volumes);
    std::vector<std::string> order;
    for (const auto& volume : volumes)
        order.push_back(volume.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/e", "/c", "/b", "/d", "/a"}));
}

TEST(GaugelingVolumeInfo, NoEligibleVolumeGivesAnEmptyList)
{
    testsupport::TempTree tree;
    tree.file("mountinfo", "23 1 0:5 / /proc rw - proc proc rw\n32 1 0:50 / /mnt/share rw - nfs4 server:/x rw\n");
    // The probe would report space for whatever path it is given, so the empty list can only come
    // from the filtering: one mount is a pseudo file system and the other a network one.
    VolumeReader reader({tree.path("mountinfo"), tree.path("none")}, labels({}),
                        platform::VolumeCapacity([](const std::string&) { return platform::VolumeSpace{1, 10}; }));
    EXPECT_TRUE(testsupport::waitFor(GaugelingVolumeInfo::enumerate(reader)).empty());
}
