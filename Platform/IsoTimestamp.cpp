/*
 * Converts between a count of milliseconds since 1970 and 24 characters of UTC text, in integer
 * arithmetic. Formatting floors a time to whole milliseconds, splits it into a day number and a
 * time of day, turns the day into a date and writes each field at its fixed column. Parsing goes
 * the other way: it checks the fixed columns, then the ranges, then the optional fraction, and
 * only then does the arithmetic. The two date helpers are inverses and must keep the same day
 * offset. Nothing is kept between calls.
 */
#include "Platform/IsoTimestamp.h"

namespace vostrand {

namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) noexcept
{
    // Moves day 0 to 0000-03-01. With years that start in March, the leap day comes last and
    // shifts no other month. Day 0 becomes 719468: era 4, day of era 135080, year of era 369, day
    // of year 306, which comes out as 1970-01-01.
    days += 719468;
    // Division truncates toward zero, so a negative count is lowered first to round down: -1 gives
    // era -1 and day of era 146096, never a negative remainder.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year, so they belong to the next calendar year.
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days before the month, counted from March: March 1 gives 0, January 1 gives 306.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void putDigits(char* out, std::int64_t value, int width) noexcept
{
    // Fills from the right, padding with zeros (7 in width 2 gives "07"). Digits beyond `width`
    // are lost, and `value` must not be negative.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

bool readDigits(std::string_view text, std::size_t at, int width, int& value)
{
    if (at + static_cast<std::size_t>(width) > text.size())
        return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[at + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool expect(std::string_view text, std::size_t at, char c)
{
    return at < text.size() && text[at] == c;
}

} // namespace

std::size_t IsoTimestamp::formatMillis(std::int64_t millisSinceEpoch, char* out) noexcept
{
    std::int64_t days = millisSinceEpoch / 86400000;
    std::int64_t millisOfDay = millisSinceEpoch % 86400000;
    // Before 1970 the remainder is negative; borrowing a day fixes it. -1 becomes day -1 and
    // 86399999 ms, so 1969-12-31T23:59:59.999Z.
    if (millisOfDay < 0) {
        millisOfDay += 86400000;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    // Only four columns exist for the year, so it is clamped; month, day and time stay as
    // computed.
    if (year < 0)
        year = 0;
    if (year > 9999)
        year = 9999;
    putDigits(out, year, 4);
    out[4] = '-';
    putDigits(out + 5, month, 2);
    out[7] = '-';
    putDigits(out + 8, day, 2);
    out[10] = 'T';
    putDigits(out + 11, millisOfDay / 3600000, 2);
    out[13] = ':';
    putDigits(out + 14, millisOfDay / 60000 % 60, 2);
    out[16] = ':';
    putDigits(out + 17, millisOfDay / 1000 % 60, 2);
    out[19] = '.';
    putDigits(out + 20, millisOfDay % 1000, 3);
    out[23] = 'Z';
    return length;
}

std::size_t IsoTimestamp::format(TimePoint time, char* out) noexcept
{
    // floor, not duration_cast, which would round times before 1970 up toward zero.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return formatMillis(millis, out);
}

std::optional<IsoTimestamp::TimePoint> IsoTimestamp::parse(std::string_view text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 0, 4, year) || !expect(text, 4, '-') || !readDigits(text, 5, 2, month)
        || !expect(text, 7, '-') || !readDigits(text, 8, 2, day) || !expect(text, 10, 'T')
        || !readDigits(text, 11, 2, hour) || !expect(text, 13, ':') || !readDigits(text, 14, 2, minute)
        || !expect(text, 16, ':') || !readDigits(text, 17, 2, second))
        return std::nullopt;
    // Second 60 admits a leap second; the sum below carries it over, so 23:59:60 becomes the next
    // midnight.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t millis = 0;
    if (expect(text, at, '.')) {
        ++at;
        int digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // Later digits are counted for the limit but cut off, not rounded: ".1239" gives 123.
            if (digits < 3)
                millis = millis * 10 + (text[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0 || digits > 9)
            return std::nullopt;
        // Scales a short fraction up: ".5" goes 5, 50, 500.
        for (int i = digits; i < 3; ++i)
            millis *= 10;
    }
    // 'Z' must be the last character, so offsets such as "+01:00" are refused.
    if (!expect(text, at, 'Z') || at + 1 != text.size())
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t total = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return TimePoint(std::chrono::milliseconds(total * 1000 + millis));
}

} // namespace vostrand
