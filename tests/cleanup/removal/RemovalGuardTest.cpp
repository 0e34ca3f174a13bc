#include "Vostrand/cleanup/removal/RemovalGuard.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

using namespace vostrand;

TEST(RemovalGuard, RefusesSystemHomeAndMountFoldersByPath)
{
    const auto mountAt = [](const char* point) {
        platform::MountEntry mount;
        mount.mountPoint = point;
        return mount;
    };
    const std::vector<platform::MountEntry> mounts {mountAt("/"), mountAt("/media/usb stick"), mountAt("/srv/data")};
    const RemovalGuard guard("/home/ann/", [&] { return mounts; });
    const std::pair<std::string, std::string> cases[] = {
        {"/", RemovalGuard::kSystemFolder},
        {"//", RemovalGuard::kSystemFolder},
        {"/usr", RemovalGuard::kSystemFolder},
        {"/usr/", RemovalGuard::kSystemFolder},
        {"/home", RemovalGuard::kSystemFolder},
        {"/home/ann", RemovalGuard::kHomeFolder},
        {"/home/./ann/", RemovalGuard::kHomeFolder},
        {"/media/usb stick", RemovalGuard::kMountPoint},
        {"/srv/data/", RemovalGuard::kMountPoint},
        {"relative/item", RemovalGuard::kNotLocal},
        {"", RemovalGuard::kNotLocal},
        {"/home/ann/x/../..", RemovalGuard::kNotLocal},
        {"/home/ann/Documents", ""},
        {"/home/anna", ""},
        {"/srv/data/old.iso", ""},
        {"/media/usb stick/photo.jpg", ""},
    };
    for (const auto& [path, refusal] : cases)
        EXPECT_EQ(guard.checkPath(path), refusal) << path;
}

TEST(RemovalGuard, TheFullCheckAlsoWantsAnExistingItem)
{
    testsupport::TempTree tree;
    tree.file("kept.txt", "x").symlink("dangling", "nowhere");
    const RemovalGuard guard("/home/nobody-here", [] { return std::vector<platform::MountEntry> {}; });
    EXPECT_EQ(guard.check(tree.path("kept.txt")), "");
    EXPECT_EQ(guard.check(tree.path("dangling")), ""); // the link itself is the item
    EXPECT_EQ(guard.check(tree.path("gone.txt")), RemovalGuard::kMissing);
    EXPECT_EQ(guard.check("/etc"), RemovalGuard::kSystemFolder);
}

TEST(RemovalGuard, TheRealMountTableRefusesTheRootsOfMountedFileSystems)
{
    const RemovalGuard guard;
    for (const platform::MountEntry& mount : platform::readMountTable()) {
        if (mount.mountPoint.size() > 1) {
            EXPECT_FALSE(guard.checkPath(mount.mountPoint).empty()) << mount.mountPoint;
        }
    }
}
