/*
 * Checks VolumeProbe against a made-up sysfs and mount table kept in a temporary folder. The
 * fixture lays out device folders under sys/devices and links to them by device number under
 * sys/dev/block, then the tests build a probe on those paths. Questions reach it by device number,
 * by a path whose real device number is linked into the fake tree, and, without the fixture,
 * through the lines of a mount table.
 */
#include "Vostrand/filetree/VolumeProbe.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace vostrand;

namespace {

// A small sysfs: an SSD with a partition, a spinning disk, device-mapper volumes over them, a loop device, a disk
// without a rotational file, one with garbage in it, and a device-mapper node that lists itself below itself.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk("pci/block/nvme0n1", "0");
        // The partition folder has no queue of its own, so the answer for 259:2 has to come from
        // the disk folder above it.
        m_sys.dir("sys/devices/pci/block/nvme0n1/nvme0n1p2").file("sys/devices/pci/block/nvme0n1/nvme0n1p2/partition", "2\n");
        disk("pci/block/sda", "1");
        m_sys.dir("sys/devices/pci/block/sda/sda1").file("sys/devices/pci/block/sda/sda1/partition", "1\n");
        disk("virtual/block/dm-0", "1"); // device-mapper reports what its stack says, not always its own truth
        // The target is relative to the slaves folder: four steps up from
        // virtual/block/dm-0/slaves is sys/devices.
        slave("virtual/block/dm-0", "nvme0n1p2", "../../../../pci/block/nvme0n1/nvme0n1p2");
        disk("virtual/block/dm-1", "0");
        slave("virtual/block/dm-1", "nvme0n1p2", "../../../../pci/block/nvme0n1/nvme0n1p2");
        // One spinning disk below is enough for a false answer, although dm-1 itself reports 0.
        slave("virtual/block/dm-1", "sda1", "../../../../pci/block/sda/sda1");
        // Reports 0 like a solid-state disk, yet 7:0 is expected to be false: a 0 alone does not
        // decide for a loop device.
        disk("virtual/block/loop0", "0");
        m_sys.dir("sys/devices/pci/block/vdb/queue");
        disk("pci/block/vdc", "maybe");
        disk("virtual/block/dm-2", "0");
        // From dm-2/slaves, two steps up is virtual/block, so the link leads back to dm-2 and the
        // probe must still come to an end.
        slave("virtual/block/dm-2", "dm-2", "../../dm-2");

        link("259:2", "pci/block/nvme0n1/nvme0n1p2");
        link("259:0", "pci/block/nvme0n1");
        link("8:1", "pci/block/sda/sda1");
        link("8:0", "pci/block/sda");
        link("253:0", "virtual/block/dm-0");
        link("253:1", "virtual/block/dm-1");
        link("253:2", "virtual/block/dm-2");
        link("7:0", "virtual/block/loop0");
        link("252:16", "pci/block/vdb");
        link("252:32", "pci/block/vdc");
    }

    void disk(const std::string& at, const std::string& rotational)
    {
        m_sys.file("sys/devices/" + at + "/queue/rotational", rotational + "\n");
    }
    void slave(const std::string& at, const std::string& name, const std::string& target)
    {
        m_sys.dir("sys/devices/" + at + "/slaves").symlink("sys/devices/" + at + "/slaves/" + name, target);
    }
    void link(const std::string& numbers, const std::string& target)
    {
        m_sys.dir("sys/dev/block").symlink("sys/dev/block/" + numbers, "../../devices/" + target);
    }

    // The fixture writes no mountinfo, so these answers rest on the fake sysfs alone.
    VolumeProbe probe() const { return VolumeProbe(m_sys.path("sys"), m_sys.path("mountinfo")); }

    testsupport::TempTree m_sys;
};

} // namespace

TEST_F(FakeSysfs, AnswersFromTheWholeDiskOfEachDevice)
{
    struct Case {
        unsigned major, minor;
        bool solidState;
        const char* what;
    };
    const Case cases[] = {
        {259, 2, true, "partition of a solid-state disk"},
        {259, 0, true, "solid-state disk itself"},
        {8, 1, false, "partition of a spinning disk"},
        {8, 0, false, "spinning disk itself"},
        {253, 0, true, "device-mapper over a solid-state partition only"},
        {253, 1, false, "device-mapper over one solid-state and one spinning partition"},
        {253, 2, false, "device-mapper that lists itself below itself"},
        {7, 0, false, "loop device"},
        {252, 16, false, "disk without a rotational file"},
        {252, 32, false, "rotational file with garbage"},
        {1, 99, false, "device sysfs does not know"},
    };
    const VolumeProbe p = probe();
    for (const Case& c : cases) {
        EXPECT_EQ(p.isSolidState(c.major, c.minor), c.solidState) << c.what;
    }
}

TEST_F(FakeSysfs, ProbesThePathsOwnDevice)
{
    struct stat st {};
    ASSERT_EQ(::stat(m_sys.root().c_str(), &st), 0);
    const std::string numbers = std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev));
    // Major 0 marks a device number with no block device behind it, as tmpfs and btrfs use, so a
    // block link would prove nothing.
    if (::major(st.st_dev) == 0)
        GTEST_SKIP() << "temporary folder lives on an anonymous device";
    link(numbers, "pci/block/nvme0n1/nvme0n1p2");
    EXPECT_TRUE(probe().isSolidState(m_sys.root()));
    EXPECT_FALSE(probe().isSolidState(m_sys.path("no/such/file")));
}

TEST(VolumeProbe, FindsTheMountSourceOfAnAnonymousDevice)
{
    testsupport::TempTree t;
    // The optional fields before the lone dash vary from none to two here, so the source cannot be
    // found at a fixed position. The file holds a literal \040, the octal escape for a space, and
    // the tmpfs line ends before its source.
    t.file("mountinfo",
           "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
           "29 1 0:26 / / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 rw,ssd\n"
           "30 29 0:27 / /home rw shared:2 master:3 - btrfs /dev/mapper/home\\040disk rw\n"
           "31 29 0:28 / /media/short rw - tmpfs\n"
           "garbage line\n");
    const VolumeProbe p(t.path("sys"), t.path("mountinfo"));
    EXPECT_EQ(p.mountSource(0, 26), "/dev/nvme0n1p2");
    EXPECT_EQ(p.mountSource(0, 27), "/dev/mapper/home disk");
    EXPECT_EQ(p.mountSource(0, 28), "");
    EXPECT_EQ(p.mountSource(0, 99), "");
    EXPECT_FALSE(VolumeProbe(t.path("sys"), t.path("missing")).isSolidState(t.root()));
}
