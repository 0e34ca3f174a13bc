#pragma once

#include "Vostrand/drivewatch/VolumeReader.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace vostrand {

// One mounted volume offered for monitoring in the settings window.
struct GaugelingVolumeInfo {
    std::string path;   // mount point as bytes: the string kept in the monitored-volume list
    QString name;       // display name (decoded for display only)
    std::int64_t freeBytes = 0;
    std::int64_t totalBytes = 1; // at least 1

    bool operator==(const GaugelingVolumeInfo&) const = default;

    // The local, browsable volumes with their space, sorted stably by name the way a file manager does
    // (case-insensitive, numbers by value: "Disk 2" before "Disk 10"). The space is read off the calling thread.
    static QCoro::Task<std::vector<GaugelingVolumeInfo>> enumerate(VolumeSource& source);
    static void sortByName(std::vector<GaugelingVolumeInfo>& volumes);
};

} // namespace vostrand
