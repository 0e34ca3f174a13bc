/*
 * Walks a path upwards until the reader gives a usable answer, with "/" as the last resort.
 * Parents are found in the text alone, so folders that no longer exist work too.
 */
#include "Vostrand/mainwindow/VolumeSpaceSource.h"

namespace vostrand {

namespace {

std::string parentOf(const std::string& path)
{
    // Trailing slashes are skipped first: "/a/b/" finds the slash at 2 and gives "/a", while "/a"
    // finds 0 and gives "/".
    const std::size_t slash = path.find_last_not_of('/') == std::string::npos
        ? std::string::npos
        : path.rfind('/', path.find_last_not_of('/'));
    if (slash == std::string::npos)
        return path; // relative, or only slashes: no parent
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool answers(const std::optional<platform::VolumeSpace>& space)
{
    return space && space->totalBytes > 0;
}

} // namespace

std::optional<platform::VolumeSpace> nearestVolumeSpace(const std::string& path,
                                                        const platform::VolumeCapacity::Reader& reader)
{
    std::string dir = path;
    while (!dir.empty() && dir != "/") {
        auto space = reader(dir);
        if (answers(space))
            return space;
        const std::string parent = parentOf(dir);
        // A relative path such as "docs" is its own parent; without this the loop would never end.
        if (parent == dir)
            break;
        dir = parent;
    }
    auto space = reader("/");
    return answers(space) ? space : std::nullopt;
}

} // namespace vostrand
