#pragma once

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace tolvane {

// Internet date-time (RFC 3339): "2026-01-31T10:00:00.123Z" or "2026-01-31T10:00:00+02:00". Our own reader, since
// Qt::ISODate also takes bare dates and zone-less times, which the wire formats do not allow.
class Rfc3339 final {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    enum class Fraction { allowed, forbidden };

    // Full date, "T", full time, then "Z" or a ±hh:mm offset; nothing before or after. With Fraction::allowed,
    // a "." and 1 to 9 digits may follow the seconds (kept to milliseconds). Impossible dates fail.
    static std::optional<TimePoint> parse(QStringView text, Fraction fraction = Fraction::allowed);
    // A plain day "yyyy-MM-dd", as midnight UTC.
    static std::optional<TimePoint> parseDay(QStringView text);
    // UTC with three fraction digits and "Z"; cut (not rounded) to the millisecond.
    static QString format(TimePoint time);

    Rfc3339() = delete;
};

} // namespace tolvane
