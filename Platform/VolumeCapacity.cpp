/*
 * Reads the space of several mount points off the caller's thread: query hands the paths and a
 * copy of the reader to the pool and returns at once, and the job fulfils the future with one
 * result, the whole vector.
 */
#include "Platform/VolumeCapacity.h"

#include "Platform/SignalStack.h"

#include <QPromise>
#include <QThreadPool>

#include <limits>
#include <memory>

#include <sys/statvfs.h>

namespace platform {

namespace {

std::int64_t bytes(std::uint64_t blocks, std::uint64_t blockSize)
{
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Dividing keeps the check itself from overflowing; a product beyond the signed range is
    // clamped to the maximum instead of turning negative.
    if (blockSize != 0 && blocks > most / blockSize)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * blockSize);
}

} // namespace

std::optional<VolumeSpace> readVolumeSpace(const std::string& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    const std::uint64_t blockSize = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return VolumeSpace{bytes(info.f_bavail, blockSize), bytes(info.f_blocks, blockSize)};
}

VolumeCapacity::VolumeCapacity(Reader reader, QThreadPool* pool)
    : m_reader(std::move(reader))
    , m_pool(pool != nullptr ? pool : QThreadPool::globalInstance())
{
}

QFuture<VolumeCapacity::Result> VolumeCapacity::query(std::vector<std::string> paths) const
{
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // Captures copies and not `this`, so the object may go while the job runs. QPromise is
    // move-only; sharing it keeps the lambda copyable.
    m_pool->start([promise, reader = m_reader, paths = std::move(paths)] {
        SignalStack::forThisThread();
        Result spaces;
        spaces.reserve(paths.size());
        for (const std::string& path : paths)
            spaces.push_back(reader(path));
        promise->addResult(std::move(spaces));
        promise->finish();
    });
    return future;
}

} // namespace platform
