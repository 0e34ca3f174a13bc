/*
 * Decides whether a path may be removed, refusing the root and its direct entries, the home folder
 * with the folders that hold it, and mount points. checkPath works on the spelling and the mount
 * table alone, while judge opens the parent folder and compares file identities, leaving the open
 * descriptor in its Judgement. check and confirm both build on judge: check reduces the result to
 * a sentence, confirm judges afresh and compares with an earlier judgement.
 */
#include "Vostrand/cleanup/removal/RemovalGuard.h"

#include "Platform/HomeFolder.h"
#include "Platform/PathNames.h"
#include "Vostrand/cleanup/removal/OpenedPath.h"

#include <cerrno>

#include <fcntl.h>

namespace vostrand {

namespace {

// Whether `ancestor` is `path` or a folder above it, on whole components. Both normalised.
bool isSameOrAncestor(const std::string& ancestor, const std::string& path)
{
    if (ancestor == path || ancestor == "/")
        return true;
    // The slash test keeps "/home/a" from counting as a folder above "/home/ab".
    return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0
        && path[ancestor.size()] == '/';
}

// ".." could name something else once the kernel follows a link on the way, so it never passes.
bool isLocalPath(const std::string& path)
{
    // The added slashes let one search find ".." at the end too: "/a/.." becomes "//a/../".
    return !path.empty() && path.front() == '/' && ("/" + path + "/").find("/../") == std::string::npos;
}

bool contains(const std::vector<ItemIdentity>& identities, const ItemIdentity& item)
{
    for (const ItemIdentity& identity : identities) {
        // Leaves the mount out of the comparison, so a protected folder is also recognised through
        // a bind mount.
        if (identity.sameFile(item))
            return true;
    }
    return false;
}

// More folders above the home folder than this means a loop, not a tree.
constexpr int kMaxHomeDepth = 4096;

} // namespace

RemovalGuard::RemovalGuard()
    : RemovalGuard(platform::homeFolder(), [] { return platform::readMountTable(); })
{
}

// An empty home stays empty instead of being normalised; checkPath and homeAndHolders take that as
// no home folder to protect.
RemovalGuard::RemovalGuard(std::string home, MountTableSource mounts)
    : m_home(home.empty() ? std::string() : platform::lexicallyNormalPath(home))
    , m_mounts(std::move(mounts))
{
}

std::string RemovalGuard::checkPath(const std::string& path) const
{
    if (!isLocalPath(path))
        return kNotLocal;
    const std::string normal = platform::lexicallyNormalPath(path);
    // Searching from index 1 finds a second slash only below the top level: "/usr" has none and is
    // refused, "/usr/bin" goes on to the next checks.
    if (normal == "/" || normal.find('/', 1) == std::string::npos)
        return kSystemFolder;
    if (!m_home.empty() && isSameOrAncestor(normal, m_home))
        return kHomeFolder;
    if (m_mounts) {
        for (const platform::MountEntry& mount : m_mounts()) {
            if (platform::lexicallyNormalPath(mount.mountPoint) == normal)
                return kMountPoint;
        }
    }
    return {};
}

std::vector<ItemIdentity> RemovalGuard::homeAndHolders() const
{
    std::vector<ItemIdentity> found;
    if (m_home.empty() || m_home.front() != '/')
        return found;
    // Every folder named on the way as spelled: a link among them counts both as itself and as where it leads.
    for (std::size_t end = m_home.find('/', 1);; end = m_home.find('/', end + 1)) {
        // "/home/u" gives "/home" first and then, with `end` at npos, the whole path.
        const std::string prefix = m_home.substr(0, end);
        if (const auto itself = identityAt(AT_FDCWD, prefix))
            found.push_back(*itself);
        if (const auto target = identityOfPath(prefix))
            found.push_back(*target);
        if (end == std::string::npos)
            break;
    }
    // And the folders that really hold it, however they are spelled: up from the home folder itself through "..".
    UniqueFd folder(::open(m_home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; folder.valid() && depth < kMaxHomeDepth; ++depth) {
        const auto here = identityAt(folder.get(), "");
        if (!here)
            break;
        // May repeat a folder found by its spelling; that does no harm, as contains only looks for
        // a match.
        found.push_back(*here);
        UniqueFd up(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        const auto above = up.valid() ? identityAt(up.get(), "") : std::nullopt;
        if (!above || above->sameItem(*here))
            break; // the root: its ".." is itself
        folder = std::move(up);
    }
    return found;
}

RemovalGuard::Judgement RemovalGuard::judge(const std::string& path) const
{
    Judgement judgement;
    if (!isLocalPath(path)) {
        judgement.refusal = kNotLocal;
        return judgement;
    }
    const std::string normal = platform::lexicallyNormalPath(path);
    const auto slash = normal.find_last_of('/');
    if (normal == "/" || slash == std::string::npos) {
        judgement.refusal = kSystemFolder;
        return judgement;
    }
    const std::string parentPath = slash == 0 ? std::string("/") : normal.substr(0, slash);
    // "/usr/bin" splits at index 4 into the parent "/usr" and the name "bin".
    judgement.name = normal.substr(slash + 1);

    // Links on the way to the parent are followed here once; the item and its folder are then
    // looked at through this descriptor. O_PATH needs no read permission on the folder itself.
    judgement.parent.reset(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!judgement.parent.valid()) {
        // ENOTDIR means that something on the way is not a folder, so nothing can exist at the
        // path and it counts as missing.
        judgement.error = errno == ENOTDIR ? ENOENT : errno;
        return judgement;
    }
    const auto item = identityAt(judgement.parent.get(), judgement.name);
    if (!item) {
        judgement.error = errno;
        return judgement;
    }
    const auto folder = identityAt(judgement.parent.get(), "");
    const auto root = identityOfPath("/");
    if (!folder || !root) {
        judgement.error = errno;
        return judgement;
    }
    judgement.item = *item;
    judgement.folder = *folder;

    // The first match decides the sentence. Comparing the opened parent with the root also catches
    // a top-level item whose path was spelled through a link.
    if (item->sameFile(*root) || folder->sameFile(*root))
        judgement.refusal = kSystemFolder;
    else if (contains(homeAndHolders(), *item))
        judgement.refusal = kHomeFolder;
    else if (item->mountRoot || !item->sameMount(*folder))
        judgement.refusal = kMountPoint;
    return judgement;
}

std::string RemovalGuard::confirm(const std::string& path, const Judgement& judged) const
{
    const Judgement now = judge(path);
    if (!now.refusal.empty())
        return now.refusal;
    if (now.error != 0)
        return now.error == ENOENT ? kMissing : kChanged;
    // The parent is compared too: the same file found through another folder is not what was
    // judged.
    if (!now.folder.sameItem(judged.folder) || !now.item.sameItem(judged.item))
        return kChanged;
    return {};
}

std::string RemovalGuard::check(const std::string& path) const
{
    const Judgement judgement = judge(path);
    // judge sets a refusal or an error, not both, so an empty refusal still leaves the error to be
    // looked at.
    if (!judgement.refusal.empty())
        return judgement.refusal;
    return judgement.error != 0 ? kMissing : std::string();
}

std::vector<std::string> RemovalGuard::mountsBelow(int folder) const
{
    // Asked from the descriptor on each call, so a folder renamed since it was opened is looked up
    // at its new place.
    const std::string path = openedPath(folder);
    if (!m_mounts || path.empty() || path.front() != '/')
        return {};
    const auto identity = identityAt(folder, "");
    const int mountId = identity ? static_cast<int>(identity->mountId) : 0;
    return platform::mountPointsBelow(m_mounts(), path, mountId);
}

} // namespace vostrand
