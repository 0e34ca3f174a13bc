/*
 * Builds the property maps of a scan's analytics events from values the caller has already
 * measured; nothing is sent or stored here. ScanSession asks for one map when a scan starts and
 * one when it completes or fails, and passes it to its tracker. Each map names the scan's target
 * in the same two words, so the events of one scan can be matched by it.
 */
#include "Vostrand/mainwindow/ScanEvents.h"

namespace vostrand::ScanEvents {

QString target(bool wholeDrive)
{
    return wholeDrive ? QStringLiteral("volume") : QStringLiteral("folder");
}

QVariantMap started(bool wholeDrive, bool hasFullDiskAccess)
{
    return {{QStringLiteral("target"), target(wholeDrive)}, {QStringLiteral("full_disk_access"), hasFullDiskAccess}};
}

// The counts come from the finished tree's root, while skipped and durationMs come from the
// caller. The casts give QVariant a qint64 (long long), since std::int64_t is plain long on 64-bit
// Linux.
QVariantMap completed(const FileNode& root, std::int64_t skipped, std::int64_t durationMs, bool hasFullDiskAccess,
                      bool wholeDrive)
{
    // Several figures go out under two names: dashboards read either.
    const auto bytes = static_cast<qint64>(root.size());
    const auto files = static_cast<qint64>(root.fileCount());
    const auto folders = static_cast<qint64>(root.directoryCount());
    return {
        {kTotalSizeKey, bytes},
        {QStringLiteral("bytes"), bytes},
        {QStringLiteral("file_count"), files},
        {QStringLiteral("files"), files},
        {QStringLiteral("folder_count"), folders},
        {QStringLiteral("folders"), folders},
        {QStringLiteral("hidden_count"), static_cast<qint64>(skipped)},
        {QStringLiteral("skipped_items"), static_cast<qint64>(skipped)},
        {QStringLiteral("duration_ms"), static_cast<qint64>(durationMs)},
        {QStringLiteral("elapsed_ms"), static_cast<qint64>(durationMs)},
        {QStringLiteral("has_fda"), hasFullDiskAccess},
        {QStringLiteral("full_disk_access"), hasFullDiskAccess},
        {QStringLiteral("target"), target(wholeDrive)},
    };
}

// No tree exists after an error, so file_count is a fixed 0, and no skipped count is sent.
QVariantMap failedWithError(const ScanError& error, std::int64_t durationMs, bool hasFullDiskAccess, bool wholeDrive)
{
    return {
        {QStringLiteral("reason"), error.isPermissionDenied ? QStringLiteral("permission_denied")
                                                            : QStringLiteral("error")},
        {kErrorTypeKey, QStringLiteral("ScanError")},
        {QStringLiteral("duration_ms"), static_cast<qint64>(durationMs)},
        {QStringLiteral("file_count"), qint64(0)},
        {QStringLiteral("has_fda"), hasFullDiskAccess},
        {QStringLiteral("target"), target(wholeDrive)},
    };
}

// For a scan that ended without an error but found nothing usable: the skipped count takes the
// place of an error type.
QVariantMap failedEmpty(std::int64_t skipped, std::int64_t durationMs, bool hasFullDiskAccess, bool wholeDrive)
{
    return {
        {QStringLiteral("reason"), kEmptyResultReason},
        {QStringLiteral("duration_ms"), static_cast<qint64>(durationMs)},
        {QStringLiteral("file_count"), qint64(0)},
        {QStringLiteral("skipped_items"), static_cast<qint64>(skipped)},
        {QStringLiteral("has_fda"), hasFullDiskAccess},
        {QStringLiteral("target"), target(wholeDrive)},
    };
}

} // namespace vostrand::ScanEvents
