#pragma once

#include "Vostrand/filetree/FileTree.h"
#include "Vostrand/filetree/ScanError.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace vostrand::ScanEvents {

// Event names and the keys the main window's scan events use beside the common ones.
inline const QString kStarted = QStringLiteral("scan_started");
inline const QString kTurboSkipped = QStringLiteral("scan_turbo_skipped");
inline const QString kCompleted = QStringLiteral("scan_completed");
inline const QString kFailed = QStringLiteral("scan_failed");
inline const QString kCancelled = QStringLiteral("scan_cancelled");
inline const QString kCacheHit = QStringLiteral("scan_cache_hit");
inline const QString kCacheMiss = QStringLiteral("scan_cache_miss");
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
