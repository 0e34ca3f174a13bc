#pragma once

#include "TolvaneAccount/session/JsonDecodeError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>

namespace tolvane {

// The account library's one JSON coding. Records provide `static T fromJson(const QJsonValue&)` (throwing
// JsonDecodeError) and `QJsonValue toJson() const`. Reading is strict: a required key that is missing or null, or
// any value of the wrong JSON type, fails the whole record; an optional key that is missing or null is absent; keys
// not asked for are ignored. Dates are written in UTC with three fraction digits and "Z", and read as RFC 3339 with
// or without a fraction. Stateless: safe from any thread.
class TolvaneJSON final {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    template <class T>
    static T decode(const QByteArray& json)
    {
        return T::fromJson(parse(json));
    }
    template <class T>
    static QByteArray encode(const T& value)
    {
        return serialize(value.toJson());
    }

    // Any JSON text, a bare string or number included. Throws JsonDecodeError when it is no JSON.
    static QJsonValue parse(const QByteArray& json);
    static QByteArray serialize(const QJsonValue& value); // compact

    static QJsonValue encodeDate(TimePoint time);
    // Throws JsonDecodeError("Bad ISO 8601 date: " + text) for a string that is no date; another type fails too.
    static TimePoint decodeDate(const QJsonValue& value);

    TolvaneJSON() = delete;
};

// Strict reads of one JSON object, for the records' fromJson. Every failure throws JsonDecodeError naming the key.
class JsonObjectReader {
public:
    using TimePoint = TolvaneJSON::TimePoint;

    explicit JsonObjectReader(const QJsonValue& value); // throws unless value is an object

    QString string(QStringView key) const;
    std::optional<QString> optionalString(QStringView key) const;
    bool boolean(QStringView key) const;
    // A whole number that fits 64 bits ("3" and "3.0"; not "3.5", not 2^63).
    std::optional<std::int64_t> optionalInt64(QStringView key) const;
    TimePoint date(QStringView key) const;
    std::optional<TimePoint> optionalDate(QStringView key) const;
    QJsonValue value(QStringView key) const;                   // required, not null
    std::optional<QJsonValue> optionalValue(QStringView key) const; // null reads as absent

    const QJsonObject& object() const { return m_object; }

private:
    QJsonObject m_object;
};

// Writes of optional members: absent values leave the key out.
inline void putIfPresent(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace tolvane
