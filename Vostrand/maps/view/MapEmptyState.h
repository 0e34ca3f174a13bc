#pragma once

#include <QString>

#include <cstdint>

namespace vostrand {

// What a map says when it has nothing to draw: a scan that skipped items without Full Disk Access points at the
// missing permission, anything else has no data.
struct MapEmptyState {
    QString title;
    // Empty when there is none.
    QString subtitle;

    static MapEmptyState forScan(std::int64_t lastScanSkipped, bool hasFullDiskAccess)
    {
        if (lastScanSkipped > 0 && !hasFullDiskAccess)
            return {QStringLiteral("No accessible files"),
                    QStringLiteral("Vostrand may be missing Full Disk Access — click 'Allow Full Disk Access' above.")};
        return {QStringLiteral("No data to display"), {}};
    }
};

} // namespace vostrand
