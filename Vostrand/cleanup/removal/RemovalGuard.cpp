#include "Vostrand/cleanup/removal/RemovalGuard.h"

#include "Platform/HomeFolder.h"
#include "Platform/PathNames.h"

#include <sys/stat.h>

namespace vostrand {

namespace {

// Whether `ancestor` is `path` or a folder above it, on whole components. Both normalised.
bool isSameOrAncestor(const std::string& ancestor, const std::string& path)
{
    if (ancestor == path || ancestor == "/")
        return true;
    return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0
        && path[ancestor.size()] == '/';
}

} // namespace

RemovalGuard::RemovalGuard()
    : RemovalGuard(platform::homeFolder(), [] { return platform::readMountTable(); })
{
}

RemovalGuard::RemovalGuard(std::string home, MountTableSource mounts)
    : m_home(home.empty() ? std::string() : platform::lexicallyNormalPath(home))
    , m_mounts(std::move(mounts))
{
}

std::string RemovalGuard::checkPath(const std::string& path) const
{
    // ".." could name something else once the kernel follows a link on the way, so it never passes.
    if (path.empty() || path.front() != '/' || ("/" + path + "/").find("/../") != std::string::npos)
        return kNotLocal;
    const std::string normal = platform::lexicallyNormalPath(path);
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

std::string RemovalGuard::check(const std::string& path) const
{
    std::string refusal = checkPath(path);
    if (!refusal.empty())
        return refusal;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return kMissing;
    return {};
}

} // namespace vostrand
