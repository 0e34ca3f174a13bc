#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace platform {

// Writes every byte, retrying after interruptions and short writes. False (errno set) on the first failure.
// Async-signal-safe: crash handlers use it too.
bool writeAll(int fd, const void* data, std::size_t size);
inline bool writeAll(int fd, const std::string& data)
{
    return writeAll(fd, data.data(), data.size());
}

// Creates `path` and every missing folder above it with `mode` (0700: private to the user), leaving folders that
// exist as they are. True when `path` is a folder afterwards (a link to one counts); errno says why not.
bool createFolders(const std::string& path, mode_t mode = 0700);

} // namespace platform
