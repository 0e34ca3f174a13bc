/*
 * Turns a scan's summary into one flat JSON object and back. toJson assembles the text by hand,
 * while fromJson parses it with Qt and returns either a complete record or nothing. Both take
 * their member names from the same constants, so what one writes the other finds. Dates go through
 * formatDate and parseDate: the writer emits UTC in whole seconds, so a fraction of a second does
 * not survive the round trip, while the parser also takes a numeric offset.
 */
#include "Vostrand/filetree/ScanCacheMeta.h"

#include "Platform/TextEscaping.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

namespace vostrand {

namespace {

constexpr std::string_view kRootPath = "rootPath";
constexpr std::string_view kScannedAt = "scannedAt";
constexpr std::string_view kTtlHours = "ttlHours";
constexpr std::string_view kTotalSize = "totalSize";
constexpr std::string_view kFileCount = "fileCount";
constexpr std::string_view kDirectoryCount = "directoryCount";

void appendJsonString(std::string& out, std::string_view bytes)
{
    out.push_back('"');
    out.append(platform::jsonEscaped(bytes));
    out.push_back('"');
}

// The key goes out unescaped, so it must hold nothing that JSON would need escaped; the constants
// above meet that.
template <typename Int>
void appendMember(std::string& out, std::string_view key, Int value)
{
    out.push_back('"');
    out.append(key);
    out += "\":";
    out += std::to_string(value);
}

// An absent key yields an undefined value, which is neither a string nor a number, so callers
// refuse it just as they refuse a wrong type.
QJsonValue member(const QJsonObject& object, std::string_view key)
{
    return object.value(QLatin1String(key.data(), static_cast<qsizetype>(key.size())));
}

// A whole JSON number that fits a signed 64-bit integer (Qt keeps such numbers exact).
std::optional<std::int64_t> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // The minimum doubles as the "no integer" answer: 1.5 comes back as it and is refused, and so
    // is a genuine -2^63.
    constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
    const qint64 n = value.toInteger(kNotWhole);
    if (n == kNotWhole)
        return std::nullopt;
    return n;
}

std::optional<std::uint64_t> unsignedInteger(const QJsonValue& value)
{
    // A negative integer ends here with nothing; only numbers that integer() refused go on to the
    // double path.
    if (const auto n = integer(value))
        return *n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*n)) : std::nullopt;
    // Beyond the signed range Qt holds a double; take it when it is whole and in range.
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The bound is 2^64, which a double holds exactly; anything at or above it would make the cast
    // undefined. From 2^63 up, doubles lie 2048 apart, so 2^63 + 1 reads back as 2^63.
    if (d < 0 || d >= 18446744073709551616.0 || std::floor(d) != d)
        return std::nullopt;
    return static_cast<std::uint64_t>(d);
}

bool parseDigits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    // from_chars alone would take "-5", and would stop after the 1 in "1x" and still report
    // success, so each character is checked first.
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return std::from_chars(text.data() + at, text.data() + at + count, value).ec == std::errc();
}

} // namespace

std::string ScanCacheMeta::formatDate(TimePoint time)
{
    // Rounds towards the past, also before 1970: half a second before the epoch becomes 23:59:59
    // on 31 December 1969.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::optional<ScanCacheMeta::TimePoint> ScanCacheMeta::parseDate(std::string_view text)
{
    // yyyy-mm-ddThh:mm:ss followed by "Z" or "+hh:mm" / "-hh:mm"
    int year, month, day, hour, minute, second;
    // Nineteen characters of date and time plus at least one of zone make 20, which keeps the
    // fixed indexes in range. A fraction such as ".123Z" lands in the zone and is refused.
    if (text.size() < 20 || !parseDigits(text, 0, 4, year) || text[4] != '-' || !parseDigits(text, 5, 2, month)
        || text[7] != '-' || !parseDigits(text, 8, 2, day) || text[10] != 'T' || !parseDigits(text, 11, 2, hour)
        || text[13] != ':' || !parseDigits(text, 14, 2, minute) || text[16] != ':'
        || !parseDigits(text, 17, 2, second))
        return std::nullopt;
    int offsetMinutes = 0;
    const std::string_view zone = text.substr(19);
    if (zone != "Z") {
        int oh, om;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !parseDigits(zone, 1, 2, oh) || zone[3] != ':'
            || !parseDigits(zone, 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Local time is ahead of UTC by this much, hence the subtraction at the end: 12:00 at
        // "+02:00" gives 120 minutes and becomes 10:00 UTC.
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
    }
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm utc {};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    const std::time_t seconds = ::timegm(&utc);
    if (utc.tm_mday != day) // timegm normalises 31 February into March
        return std::nullopt;
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970, with a day's margin for the
    // offset.
    using std::chrono::duration_cast;
    constexpr auto kLimit = duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count() - 86400;
    if (seconds > kLimit || seconds < -kLimit)
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds) - std::chrono::minutes(offsetMinutes);
}

std::string ScanCacheMeta::toJson() const
{
    std::string out = "{\"";
    out.append(kRootPath);
    out += "\":";
    appendJsonString(out, rootPath);
    out += ",\"";
    out.append(kScannedAt);
    out += "\":";
    appendJsonString(out, formatDate(scannedAt));
    out.push_back(',');
    appendMember(out, kTtlHours, ttlHours);
    out.push_back(',');
    appendMember(out, kTotalSize, totalSize);
    out.push_back(',');
    appendMember(out, kFileCount, fileCount);
    out.push_back(',');
    appendMember(out, kDirectoryCount, directoryCount);
    out.push_back('}');
    return out;
}

std::optional<ScanCacheMeta> ScanCacheMeta::fromJson(std::string_view json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue path = member(object, kRootPath);
    const QJsonValue date = member(object, kScannedAt);
    if (!path.isString() || !date.isString())
        return std::nullopt;
    const auto scannedAt = parseDate(date.toString().toStdString());
    const auto ttl = integer(member(object, kTtlHours));
    const auto total = unsignedInteger(member(object, kTotalSize));
    const auto files = integer(member(object, kFileCount));
    const auto folders = integer(member(object, kDirectoryCount));
    // Tests presence, not value, so a total or count of 0 passes.
    if (!scannedAt || !ttl || !total || !files || !folders)
        return std::nullopt;

    ScanCacheMeta meta;
    meta.rootPath = path.toString().toStdString();
    meta.scannedAt = *scannedAt;
    meta.ttlHours = *ttl;
    meta.totalSize = *total;
    meta.fileCount = *files;
    meta.directoryCount = *folders;
    return meta;
}

} // namespace vostrand
