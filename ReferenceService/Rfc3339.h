#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace identity {

using SystemTime = std::chrono::system_clock::time_point;

// Internet date-time in UTC with three fraction digits and "Z", the form every client of this service reads.
QString formatRfc3339(SystemTime time);
// Full date-time only: "Z" or a numeric offset, optional fraction of any length. A bare date is refused.
std::optional<SystemTime> parseRfc3339(const QString& text);

} // namespace identity
