#pragma once

#include "TolvaneAccount/telemetry/BreadcrumbEntry.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane {

// Every observation of one fingerprint within one coalescing window, as one entry. Fields other than the count,
// the last-seen time, the context values and the breadcrumbs keep the window's first observation.
struct CoalescedEntry {
    using TimePoint = std::chrono::system_clock::time_point;

    QString fingerprint;
    QString severity;
    QString category;
    std::optional<QString> specId;
    QString messageTemplate; // at most 256 characters
    std::optional<QString> exceptionType;
    std::optional<QStringList> topFrames; // at most 3, as given
    std::optional<QString> frameDigest;
    std::int64_t count = 1;
    TimePoint firstSeen;
    TimePoint lastSeen;
    bool signedIn = false;
    bool online = true;
    std::optional<std::int64_t> sessionUptimeSeconds;
    std::optional<std::vector<BreadcrumbEntry>> breadcrumbs; // at most 10

    friend bool operator==(const CoalescedEntry&, const CoalescedEntry&) = default;
};

} // namespace tolvane
