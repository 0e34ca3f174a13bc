#pragma once

#include "TolvaneAccount/telemetry/CoalescedEntry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace tolvane {

// The body of one POST to "api/error-events": compact UTF-8 JSON with the batch keys "schema_version", "batch_id",
// "daily_token", "app_slug", "platform", "app_version", "os_version" and "events". An absent optional value omits
// its key; it is never null.
struct ErrorBatch {
    static constexpr int schemaVersion = 1;

    QString batchId;
    QString dailyToken;
    QString appSlug;
    QString platform;
    QString appVersion;
    QString osVersion;
    std::vector<CoalescedEntry> entries;
    QStringList eventIds; // one per entry, in order

    QByteArray toJson() const;

    // "2025-03-01T09:30:12.345Z": UTC, milliseconds always written.
    static QString isoTime(CoalescedEntry::TimePoint time);
};

} // namespace tolvane
