/*
 * Converts between system-clock time points and RFC 3339 text. Formatting splits the time since
 * the epoch into whole seconds and milliseconds and prints them in UTC; parsing matches one strict
 * pattern, checks the ranges, turns the date into a day number and subtracts the offset. Text that
 * fails the pattern or a range check gives nullopt.
 */
#include "ReferenceService/Rfc3339.h"

#include <QRegularExpression>

#include <ctime>

namespace identity {

QString formatRfc3339(SystemTime time)
{
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = millis / 1000;
    std::int64_t fraction = millis % 1000;
    // Division truncates toward zero, so a time before 1970 can leave a negative remainder.
    // Borrowing one second fixes it: -1 ms becomes second -1 with fraction 999, printed as
    // 1969-12-31T23:59:59.999Z.
    if (fraction < 0) {
        fraction += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(fraction));
    return QString::fromLatin1(text);
}

namespace {

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years start in March here, so the leap day falls last and needs no test of its own: 1 March
    // gives doy 0, 29 February gives 365.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

std::optional<SystemTime> parseRfc3339(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    // The month test must come before daysInMonth, which indexes its table with month - 1. Second
    // 60 is let through for leap seconds and counts on into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 60)
        return std::nullopt;
    std::int64_t nanos = 0;
    if (match.hasCaptured(7)) {
        QString digits = match.captured(7);
        // Padding on the right turns the digits into nanoseconds: ".5" becomes 500000000.
        digits = digits.leftJustified(9, QLatin1Char('0'));
        nanos = digits.toLongLong();
    }
    std::int64_t offsetSeconds = 0;
    if (match.hasCaptured(9) && !match.captured(9).isEmpty()) {
        const int offsetHours = match.captured(10).toInt();
        const int offsetMinutes = match.captured(11).toInt();
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    // A positive offset is ahead of UTC, so it is subtracted: 00:30+01:00 is 23:30Z the day
    // before.
    const std::int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400
                                 + hour * 3600 + minute * 60 + second - offsetSeconds;
    using namespace std::chrono;
    return SystemTime(duration_cast<SystemTime::duration>(std::chrono::seconds(seconds) + nanoseconds(nanos)));
}

} // namespace identity
