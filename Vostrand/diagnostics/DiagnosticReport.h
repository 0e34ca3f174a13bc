#pragma once

#include "Vostrand/diagnostics/DiagnosticLogEntry.h"
#include "Vostrand/diagnostics/VostrandScanStats.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace vostrand {

// The content of one diagnostic report: the metadata object and the stored ZIP holding "diagnostic.json" (recent
// log lines and the last scan's statistics). Pure functions of their inputs, so every limit is tested without a
// network or a real log.
//
// Limits: a log message is cut to 8 KiB (with a marker), the merged log keeps its newest 500 entries, and the
// oldest entries are dropped until the archive fits 5 MiB; the extra object goes out empty past 8 KiB of JSON and
// the metadata loses "extra" past 16 KiB.
class DiagnosticReport final {
public:
    struct Sources {
        std::vector<DiagnosticLogEntry> ring; // the in-memory log, oldest first
        QString rotatedLogPath;               // "vostrand.log.1", read first
        QString currentLogPath;               // "vostrand.log"
        VostrandScanStats::Snapshot stats;
        QString version;
        QString osVersion;
        std::chrono::system_clock::time_point now;
    };
    // Receives the warnings the report logs (category "diagnostics").
    using Warn = std::function<void(const QString&)>;

    static constexpr qsizetype maxMessageBytes = 8192;
    static constexpr qsizetype maxArchiveBytes = 5 * 1024 * 1024;
    static constexpr qsizetype maxExtraJsonBytes = 8192;
    static constexpr qsizetype maxMetadataJsonBytes = 16384;
    static constexpr qsizetype maxLogEntries = 500;
    static constexpr qsizetype maxVersionLength = 64;
    static constexpr qsizetype maxOsVersionLength = 128;
    static constexpr qint64 maxLogFileBytes = 4 * 1024 * 1024;

    static inline const QString clientKind = QStringLiteral("vostrand-linux");
    static inline const QString logsKey = QStringLiteral("logs");
    static inline const QString clientBuildKey = QStringLiteral("client_build");

    static QJsonObject extra(const VostrandScanStats::Snapshot& stats);
    // The metadata object with "extra" (empty past 8 KiB of JSON, with a warning).
    static QJsonObject metadata(const QString& kind, const std::optional<QString>& terminateReason,
                                const Sources& sources, const Warn& warn);
    // The metadata to upload: as metadata(), without "extra" when its JSON passes 16 KiB (with a warning).
    static QJsonObject uploadMetadata(const Sources& sources, const Warn& warn);
    // The two size rules on their own: "extra" goes in empty past 8 KiB of its JSON; the whole object loses "extra"
    // past 16 KiB.
    static QJsonObject withExtra(QJsonObject metadata, const QJsonObject& extra, const Warn& warn);
    static QJsonObject fittedMetadata(QJsonObject metadata, const Warn& warn);

    // Ring entries first (never deduplicated), then file lines not seen as "ts|msg", sorted by "ts" (stable),
    // the newest 500 kept.
    static QJsonArray mergedLog(const Sources& sources);

    // The stored ZIP of "diagnostic.json"; the oldest log entries give way until it fits maxArchiveBytes.
    static std::optional<QByteArray> archive(const Sources& sources);

    static QString isoTime(std::chrono::system_clock::time_point time);
    static QString capMessage(const QString& message);

    DiagnosticReport() = delete;
};

} // namespace vostrand
