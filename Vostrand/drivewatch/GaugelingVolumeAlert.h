#pragma once

#include <QString>

namespace vostrand {

// One watched volume at or over the fullness threshold.
struct GaugelingVolumeAlert {
    QString volumePath;
    QString volumeName;
    qint64 percentFull = 0;
    qint64 freeBytes = 0;
    qint64 totalBytes = 0;

    bool operator==(const GaugelingVolumeAlert&) const = default;
};

} // namespace vostrand
