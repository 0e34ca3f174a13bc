/*
 * Reads an open folder's entry names through a duplicated descriptor, which closedir() then closes
 * in place of the caller's.
 */
#include "Vostrand/cleanup/removal/DirectoryListing.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace vostrand {

int listDirectory(int fd, std::vector<std::string>& names)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return errno;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        const int error = errno;
        ::close(own);
        return error;
    }
    // readdir() returns null both at the end and on failure, and only errno tells them apart, so
    // it is cleared before every call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

} // namespace vostrand
