#pragma once

#include "Platform/VolumeCapacity.h"

#include <optional>
#include <string>

class QThreadPool;

namespace vostrand {

// Where the window's panes read volume sizes: a statvfs-like reader run on a thread pool (never on the GUI thread:
// a hung mount would freeze the window). Tests hand in a fake reader and their own pool.
struct VolumeSpaceSource {
    platform::VolumeCapacity::Reader reader = platform::readVolumeSpace;
    QThreadPool* pool = nullptr; // the global pool when null

    platform::VolumeCapacity capacity() const { return platform::VolumeCapacity(reader, pool); }
};

// The space of the volume holding `path`, or of its nearest ancestor that answers (a scanned folder may be gone by
// now). Stops at "/" and where a parent equals its child; a volume that reports no total does not answer.
std::optional<platform::VolumeSpace> nearestVolumeSpace(const std::string& path,
                                                        const platform::VolumeCapacity::Reader& reader);

} // namespace vostrand
