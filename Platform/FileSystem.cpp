/*
 * Writes a whole buffer to a descriptor, and creates a folder with its missing parents. Both
 * functions return false on failure, with the reason in errno. Bytes already written and folders
 * already made then stay.
 */
#include "Platform/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        // A write of zero bytes sets no errno, and trying again could loop forever.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool createFolders(const std::string& path, mode_t mode)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Outermost first; a component that exists is passed over, the final check tells whether it was a folder.
        for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            // For "/a/b" the prefixes are "/a", then "/a/b": at npos, substr takes the whole path.
            const std::string prefix = path.substr(0, slash);
            if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST)
                return false;
            if (slash == std::string::npos)
                break;
        }
        if (::stat(path.c_str(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

} // namespace platform
