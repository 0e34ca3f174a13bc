/*
 * Reads the /proc/self/fd link of a descriptor, growing the buffer until the path fits.
 */
#include "Vostrand/cleanup/removal/OpenedPath.h"

#include <unistd.h>

namespace vostrand {

std::string openedPath(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0)
            return {};
        // readlink cuts silently, so 4096 bytes in a 4096-byte buffer may be incomplete and are
        // read again.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

} // namespace vostrand
