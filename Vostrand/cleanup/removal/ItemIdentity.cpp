/*
 * Fills an ItemIdentity from a single statx call. Both lookups go through lookAt and differ in
 * whether a final link is followed; sameMount then compares two such results.
 */
#include "Vostrand/cleanup/removal/ItemIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vostrand {

namespace {

std::optional<ItemIdentity> lookAt(int folder, const char* name, int flags)
{
    struct statx sx {};
    if (::statx(folder, name, flags, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MNT_ID, &sx) != 0)
        return std::nullopt;
    ItemIdentity identity;
    identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    identity.inode = sx.stx_ino;
    // Zero marks a mount id the kernel did not report; sameMount then falls back to comparing
    // device numbers.
    identity.mountId = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
    identity.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
        && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    identity.mode = sx.stx_mode;
    identity.size = sx.stx_size;
    return identity;
}

} // namespace

bool ItemIdentity::isDirectory() const
{
    return S_ISDIR(mode);
}

bool ItemIdentity::sameMount(const ItemIdentity& other) const
{
    if (mountId != 0 && other.mountId != 0)
        return mountId == other.mountId;
    return device == other.device;
}

std::optional<ItemIdentity> identityAt(int folder, const std::string& name)
{
    // With an empty name, statx needs AT_EMPTY_PATH to describe the descriptor itself instead of
    // failing with ENOENT.
    return lookAt(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0));
}

std::optional<ItemIdentity> identityOfPath(const std::string& path)
{
    return lookAt(AT_FDCWD, path.c_str(), 0);
}

} // namespace vostrand
