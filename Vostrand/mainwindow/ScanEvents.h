#pragma once

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/filetree/FileTree.h"
#include "Vostrand/filetree/ScanError.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace vostrand::ScanEvents {

// The keys the main window's scan events use beside the common ones.
inline const QString kTotalSizeKey = QStringLiteral("total_bytes");
inline const QString kErrorTypeKey = QStringLiteral("error_type");
inline const QString kEmptyResultReason = QStringLiteral("empty_result");

// "volume" for the whole drive, else "folder".
QString target(bool wholeDrive);

QVariantMap started(bool wholeDrive, bool hasFullDiskAccess);
QVariantMap completed(const FileNode& root, std::int64_t skipped, std::int64_t durationMs, bool hasFullDiskAccess,
                      bool wholeDrive);
QVariantMap failedWithError(const ScanError& error, std::int64_t durationMs, bool hasFullDiskAccess, bool wholeDrive);
QVariantMap failedEmpty(std::int64_t skipped, std::int64_t durationMs, bool hasFullDiskAccess, bool wholeDrive);

} // namespace vostrand::ScanEvents
