#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Typed reads of values loaded from the settings store. Each returns nothing when the stored value has another
// type, so the caller falls back to its default: a text never reads as a number, a number never as a Boolean.
// Numbers are accepted whether the file held them as integers or as doubles.
namespace vostrand::StoredValue {

bool isNumber(const QVariant& value);

std::optional<bool> boolean(const QVariant& value);
// Integers as they are; doubles truncated toward zero when they fit.
std::optional<qint64> integer(const QVariant& value);
std::optional<double> number(const QVariant& value);
std::optional<QString> text(const QVariant& value);
// A list whose every element is a text.
std::optional<QStringList> textList(const QVariant& value);

// Unsigned 64-bit counts are written as the signed 64-bit integer with the same bits, so values above 2^63 survive
// a JSON number exactly; reading takes any number back to its unsigned 64-bit value.
QVariant fromUnsigned64(quint64 value);
std::optional<quint64> unsigned64(const QVariant& value);

// Points in time are stored as seconds since 1970-01-01 00:00 UTC (a double), kept to the millisecond.
double secondsSince1970(const QDateTime& time);
std::optional<QDateTime> timeFromSeconds(double seconds);

using TimeMap = QMap<QString, QDateTime>;
QVariant fromTimeMap(const TimeMap& map);
// A map whose every value is a number of seconds.
std::optional<TimeMap> timeMap(const QVariant& value);

} // namespace vostrand::StoredValue
