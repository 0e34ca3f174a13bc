#pragma once

#include <QFuture>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QThreadPool;

namespace platform {

// Free and total space of a mounted file system, in bytes.
struct VolumeSpace {
    std::int64_t freeBytes = 0;  // what an unprivileged user may still write (statvfs f_bavail)
    std::int64_t totalBytes = 0; // the file system's size (f_blocks)

    bool operator==(const VolumeSpace&) const = default;
};

// statvfs of one path; none when it fails. Blocks as long as the file system takes to answer (seconds on a stale
// network mount): never call it on the GUI thread.
std::optional<VolumeSpace> readVolumeSpace(const std::string& path);

// The space of several mount points, read on a thread pool so that a slow file system never holds the caller. The
// reader is injectable for tests. The result has one entry per path, in order.
class VolumeCapacity {
public:
    using Reader = std::function<std::optional<VolumeSpace>(const std::string& path)>;
    using Result = std::vector<std::optional<VolumeSpace>>;

    // No pool: the process's global one.
    explicit VolumeCapacity(Reader reader = readVolumeSpace, QThreadPool* pool = nullptr);

    QFuture<Result> query(std::vector<std::string> paths) const;

private:
    Reader m_reader;
    QThreadPool* m_pool;
};

} // namespace platform
