/*
 * Converts between wire timestamps and system_clock time points, reading fields at fixed character
 * positions. The helpers check the end of the text on each read, so parse() can collect its fields
 * first and test them together. Days, time, fraction and offset then become one count of
 * milliseconds since 1970 in UTC. parseDay() shares the date reader, and format() goes the other
 * way through QDateTime.
 */
#include "TolvaneAccount/session/Rfc3339.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace tolvane {

namespace {

// Reads exactly `width` ASCII digits at `at`.
std::optional<int> digits(QStringView text, qsizetype at, int width)
{
    if (at + width > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < width; ++i) {
        const QChar c = text[at + i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

bool at(QStringView text, qsizetype index, char16_t c)
{
    return index < text.size() && text[index] == c;
}

// "yyyy-MM-dd" at the start of text, as days since 1970-01-01.
std::optional<qint64> daysOfDate(QStringView text)
{
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || !at(text, 4, u'-') || !at(text, 7, u'-'))
        return std::nullopt;
    // QDate refuses days the calendar lacks, such as 2025-02-29, and also year 0000, since it has
    // no year 0.
    const QDate date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    return date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
}

} // namespace

std::optional<Rfc3339::TimePoint> Rfc3339::parse(QStringView text, Fraction fraction)
{
    const auto days = daysOfDate(text);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!days || !at(text, 10, u'T') || !hour || !at(text, 13, u':') || !minute || !at(text, 16, u':') || !second)
        return std::nullopt;
    // Seconds stop at 59, so a leap second written as :60 is refused too.
    if (*hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;

    qsizetype index = 19;
    qint64 millis = 0;
    if (at(text, index, u'.')) {
        if (fraction == Fraction::forbidden)
            return std::nullopt;
        int count = 0;
        for (++index; index < text.size() && text[index] >= u'0' && text[index] <= u'9'; ++index, ++count) {
            // Digits after the third are counted for the limit of nine but dropped: .1239 gives
            // 123 ms.
            if (count < 3)
                millis = millis * 10 + (text[index].unicode() - u'0');
        }
        if (count == 0 || count > 9)
            return std::nullopt;
        // Scales a short fraction up to milliseconds: .5 is read as 5, then becomes 500.
        for (; count < 3; ++count)
            millis *= 10;
    }

    qint64 offsetMinutes = 0;
    if (at(text, index, u'Z')) {
        ++index;
    } else if (at(text, index, u'+') || at(text, index, u'-')) {
        const auto offsetHours = digits(text, index + 1, 2);
        const auto offsetMins = digits(text, index + 4, 2);
        if (!offsetHours || !at(text, index + 3, u':') || !offsetMins || *offsetHours > 23 || *offsetMins > 59)
            return std::nullopt;
        // A plus offset means local time is ahead of UTC, so the offset is subtracted below:
        // 10:00+02:00 gives 120 minutes and ends as 08:00 UTC.
        offsetMinutes = (*offsetHours * 60 + *offsetMins) * (text[index] == u'-' ? -1 : 1);
        index += 6;
    } else {
        return std::nullopt;
    }
    if (index != text.size())
        return std::nullopt;

    const qint64 seconds = ((*days * 24 + *hour) * 60 + *minute - offsetMinutes) * 60 + *second;
    return TimePoint(std::chrono::milliseconds(seconds * 1000 + millis));
}

std::optional<Rfc3339::TimePoint> Rfc3339::parseDay(QStringView text)
{
    // daysOfDate() looks only at the first ten characters, so the length check is what refuses
    // trailing text.
    const auto days = text.size() == 10 ? daysOfDate(text) : std::nullopt;
    if (!days)
        return std::nullopt;
    return TimePoint(std::chrono::days(*days));
}

QString Rfc3339::format(TimePoint time)
{
    // floor goes to the earlier millisecond before 1970 as well, where a plain cast would go
    // towards zero: -0.5 ms gives -1.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc()).toString(u"yyyy-MM-ddTHH:mm:ss.zzz")
        + QLatin1Char('Z');
}

} // namespace tolvane
