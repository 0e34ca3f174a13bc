#include "Platform/FileSystem.h"
#include "Platform/MountTable.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using testsupport::TempTree;

TEST(MountTable, ParsesEveryFieldAndUnescapesPaths)
{
    const std::string text =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
        "35 22 0:31 /sub\\040dir /mnt/with\\040blank\\134x rw master:2 shared:3 - btrfs /dev/sda\\0401 rw\n"
        "36 22 0:32 / /no/optional rw - tmpfs tmpfs rw\n"
        "garbage line\n"
        "37 22 x:1 / /bad/device rw - tmpfs tmpfs rw\n"
        "38 22 0:33 / /no/separator rw shared:4\n"
        "39 22 0:34 / /last rw - proc proc rw"; // no final line feed
    const auto entries = parseMountTable(text);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (MountEntry{22, 1, 259, 2, "/", "/", "rw,relatime", "ext4", "/dev/nvme0n1p2"}));
    EXPECT_EQ(entries[1], (MountEntry{35, 22, 0, 31, "/sub dir", "/mnt/with blank\\x", "rw", "btrfs", "/dev/sda 1"}));
    EXPECT_EQ(entries[2].mountPoint, "/no/optional");
    EXPECT_EQ(entries[3].fileSystemType, "proc");
    EXPECT_EQ(unescapeMountField("a\\012b\\\\c\\09"), "a\nb\\\\c\\09") << "only three octal digits form an escape";
}

TEST(MountTable, ReadsTheProcessesOwnTableAndNothingFromAMissingFile)
{
    const auto entries = readMountTable();
    ASSERT_FALSE(entries.empty());
    // The table was read through /proc, so it lists that mount. ("/" is missing inside a chroot whose root is not a
    // mount point.)
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const MountEntry& e) {
        return e.mountPoint == "/proc" && e.fileSystemType == "proc";
    }));
    EXPECT_TRUE(readMountTable("/nonexistent/mountinfo").empty());
}

TEST(MountTable, FindsTheMountPointsBelowAFolderAlsoWhereAnotherViewOfItsFileSystemHoldsThem)
{
    // /data (id 30) is the file system 8:1; /home/ann/data (id 31) shows its folder /shared a second time, and
    // /data/shared/remote/server (id 40) hangs below that folder in the first view only.
    const auto table = parseMountTable("22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                       "30 22 8:1 / /data rw - ext4 /dev/sda1 rw\n"
                                       "31 22 8:1 /shared /home/ann/data rw - ext4 /dev/sda1 rw\n"
                                       "40 30 0:50 / /data/shared/remote/server rw - fuse.sshfs ann@server: rw\n"
                                       "41 40 0:51 / /data/shared/remote/server/deeper rw - tmpfs tmpfs rw\n"
                                       "42 22 0:52 / /data-other/x rw - tmpfs tmpfs rw\n"
                                       "43 30 0:53 / /data/shared/remote-2 rw - tmpfs tmpfs rw\n");
    struct Row {
        const char* folder;
        int mountId;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"/data/shared/remote", 30, {"server", "server/deeper"}},
        {"/data/shared/remote", 0, {"server", "server/deeper"}},
        {"/data/shared", 30, {"remote/server", "remote/server/deeper", "remote-2"}},
        {"/home/ann/data/remote", 31, {"server"}}, // through the other view: only by its place in the file system
        {"/home/ann/data/remote", 0, {}},
        {"/home/ann/data", 31, {"remote/server", "remote-2"}},
        {"/data/shared/remote/server", 40, {"deeper"}},
        {"/data/shared/remote/server/deeper", 41, {}}, // a mount point itself holds nothing below it
        {"/data/shared/rem", 30, {}},                  // whole components only
        {"/", 22, {"data", "home/ann/data", "data/shared/remote/server", "data/shared/remote/server/deeper",
                   "data-other/x", "data/shared/remote-2"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(mountPointsBelow(table, row.folder, row.mountId), row.expected) << row.folder << " " << row.mountId;
}

TEST(FileSystem, CreateFoldersMakesPrivateFoldersAndRefusesAFileInTheWay)
{
    TempTree t;
    ::umask(022);
    ASSERT_TRUE(createFolders(t.path("a/b/c")));
    struct stat st {};
    ASSERT_EQ(::stat(t.path("a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(createFolders(t.path("a/b/c"))) << "existing folders are fine";
    EXPECT_TRUE(createFolders(t.path("a/b/c/")));

    t.file("file", "x");
    errno = 0;
    EXPECT_FALSE(createFolders(t.path("file")));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(createFolders(t.path("file/below")));
    EXPECT_FALSE(createFolders(""));
}

TEST(FileSystem, WriteAllWritesEverythingThroughShortWrites)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
    // A full pipe refuses more: the loop stops with the error instead of spinning or claiming success.
    const std::string big(1 << 20, 'x');
    EXPECT_FALSE(writeAll(fds[1], big));
    EXPECT_EQ(errno, EAGAIN);
    ::close(fds[0]);
    ::close(fds[1]);

    TempTree t;
    const int fd = ::open(t.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(writeAll(fd, big));
    ::close(fd);
    EXPECT_EQ(testsupport::readFile(t.path("out")), big);
}
