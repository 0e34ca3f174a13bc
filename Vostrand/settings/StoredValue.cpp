/*
 * Reads typed values out of QVariants by checking the type id before converting, because
 * QVariant's own conversions would turn a text into a number or a number into a Boolean. The
 * writing helpers produce the forms the readers accept: unsigned counts as signed bits, times as
 * seconds. The time map functions build on the single-value ones.
 */
#include "Vostrand/settings/StoredValue.h"

#include <cmath>
#include <cstring>

namespace vostrand::StoredValue {

namespace {

bool isIntegerType(int typeId)
{
    return typeId == QMetaType::Int || typeId == QMetaType::UInt || typeId == QMetaType::LongLong
        || typeId == QMetaType::ULongLong;
}

// Both limits are powers of two, so a double holds them exactly and the range checks have no
// rounding error.
constexpr double twoTo63 = 9223372036854775808.0;
constexpr double twoTo64 = 18446744073709551616.0;
// Beyond this a millisecond count no longer fits the date type's range comfortably.
constexpr double maxSeconds = 8.0e12;

} // namespace

bool isNumber(const QVariant& value)
{
    return isIntegerType(value.typeId()) || value.typeId() == QMetaType::Double;
}

std::optional<bool> boolean(const QVariant& value)
{
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> integer(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::ULongLong) {
        // Another program may have written a large unsigned value; keep the bits like the signed read would.
        return static_cast<qint64>(value.toULongLong());
    }
    if (isIntegerType(type))
        return value.toLongLong();
    if (type == QMetaType::Double) {
        const double d = std::trunc(value.toDouble());
        // The check must precede the cast, since casting an out-of-range double is undefined. The
        // upper bound is excluded because the largest qint64 is one below it. -2.7 has already
        // become -2 here.
        if (!std::isfinite(d) || d < -twoTo63 || d >= twoTo63)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

std::optional<double> number(const QVariant& value)
{
    if (!isNumber(value))
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> text(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> textList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // A JSON array loads as a variant list, so its elements are checked one by one; an empty array
    // gives an empty list, not nothing.
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList result;
    for (const QVariant& element : value.toList()) {
        const auto t = text(element);
        if (!t)
            return std::nullopt;
        result.append(*t);
    }
    return result;
}

QVariant fromUnsigned64(quint64 value)
{
    qint64 bits = 0;
    // Copying the bits keeps large counts: 18446744073709551615 is stored as -1, and unsigned64()
    // turns -1 back into it.
    std::memcpy(&bits, &value, sizeof bits);
    return QVariant::fromValue(bits);
}

std::optional<quint64> unsigned64(const QVariant& value)
{
    const int type = value.typeId();
    if (type == QMetaType::ULongLong || type == QMetaType::UInt)
        return value.toULongLong();
    if (type == QMetaType::LongLong || type == QMetaType::Int) {
        const qint64 signedValue = value.toLongLong();
        quint64 bits = 0;
        std::memcpy(&bits, &signedValue, sizeof bits);
        return bits;
    }
    if (type == QMetaType::Double) {
        const double d = std::trunc(value.toDouble());
        // Unlike the integer case, a negative double is refused instead of reread as bits: -1.0
        // gives nothing. -0.5 truncates to zero first and reads as 0.
        if (!std::isfinite(d) || d < 0 || d >= twoTo64)
            return std::nullopt;
        return static_cast<quint64>(d);
    }
    return std::nullopt;
}

double secondsSince1970(const QDateTime& time)
{
    return static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0;
}

std::optional<QDateTime> timeFromSeconds(double seconds)
{
    // The limit also keeps the multiplication below within 64 bits: at most 8.0e15 milliseconds.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maxSeconds)
        return std::nullopt;
    // Rounding, not truncating, recovers the millisecond when the double falls slightly short of
    // it.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

QVariant fromTimeMap(const TimeMap& map)
{
    QVariantMap stored;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        stored.insert(it.key(), secondsSince1970(it.value()));
    return stored;
}

std::optional<TimeMap> timeMap(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap stored = value.toMap();
    TimeMap result;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const auto seconds = number(it.value());
        const auto time = seconds ? timeFromSeconds(*seconds) : std::nullopt;
        // One bad entry rejects the whole map, so a caller never gets a partial one.
        if (!time)
            return std::nullopt;
        result.insert(it.key(), *time);
    }
    return result;
}

} // namespace vostrand::StoredValue
