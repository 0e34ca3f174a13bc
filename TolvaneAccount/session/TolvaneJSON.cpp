/*
 * Wraps Qt's JSON classes so that text, dates and object members either come out in the expected
 * type or end in a JsonDecodeError. The member readers build on one another: optionalValue() folds
 * a missing key and a null into one absent result, value() turns that absence into a failure, and
 * the typed reads then check the JSON type without converting, so the string "1" is not read as a
 * number. A reader holds its own QJsonObject and nothing else, so its reads can come in any order.
 */
#include "TolvaneAccount/session/TolvaneJSON.h"

#include "TolvaneAccount/session/Rfc3339.h"

#include <QJsonDocument>

namespace tolvane {

namespace {

[[noreturn]] void fail(const QString& reason)
{
    throw JsonDecodeError(reason);
}

QString typeMismatch(QStringView key, const char* expected)
{
    return QStringLiteral("%1 is not %2").arg(key).arg(QLatin1String(expected));
}

} // namespace

QJsonValue TolvaneJSON::parse(const QByteArray& json)
{
    // QJsonDocument reads only arrays and objects at the top: wrap the text and demand exactly one element.
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    // The element count does real work: an empty text becomes "[]" with no element and "1,2"
    // becomes two, and both parse without an error. A bare 3 becomes "[3]" and passes.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        fail(QStringLiteral("not JSON"));
    return document.array().first();
}

QByteArray TolvaneJSON::serialize(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument takes only an object or an array at the top, so a scalar is printed inside an
    // array, as in "[true]". Compact output has no trailing newline, so dropping the first and the
    // last byte leaves just the value.
    const QByteArray wrapped = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QJsonValue TolvaneJSON::encodeDate(TimePoint time)
{
    return Rfc3339::format(time);
}

TolvaneJSON::TimePoint TolvaneJSON::decodeDate(const QJsonValue& value)
{
    if (!value.isString())
        fail(QStringLiteral("date is not a string"));
    const QString text = value.toString();
    const auto time = Rfc3339::parse(text);
    if (!time)
        fail(QStringLiteral("Bad ISO 8601 date: ") + text);
    return *time;
}

JsonObjectReader::JsonObjectReader(const QJsonValue& value)
{
    if (!value.isObject())
        fail(QStringLiteral("not an object"));
    m_object = value.toObject();
}

std::optional<QJsonValue> JsonObjectReader::optionalValue(QStringView key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QJsonValue JsonObjectReader::value(QStringView key) const
{
    auto value = optionalValue(key);
    if (!value)
        fail(QStringLiteral("missing key ") + key.toString());
    return *value;
}

QString JsonObjectReader::string(QStringView key) const
{
    const QJsonValue v = value(key);
    if (!v.isString())
        fail(typeMismatch(key, "a string"));
    return v.toString();
}

std::optional<QString> JsonObjectReader::optionalString(QStringView key) const
{
    // Only absence gives nothing. A key that is present with another type, such as 5, still goes
    // through string() and throws.
    return optionalValue(key) ? std::optional(string(key)) : std::nullopt;
}

bool JsonObjectReader::boolean(QStringView key) const
{
    const QJsonValue v = value(key);
    if (!v.isBool())
        fail(typeMismatch(key, "a boolean"));
    return v.toBool();
}

std::optional<std::int64_t> JsonObjectReader::optionalInt64(QStringView key) const
{
    const auto v = optionalValue(key);
    if (!v)
        return std::nullopt;
    // toInteger gives its default for a fraction or a number outside 64 bits: two defaults tell that apart from
    // a number that equals one of them.
    const qint64 low = v->toInteger(0);
    // For 3.5 the two calls give 0 and 1, so it fails; a real 0 gives 0 both times and passes, and
    // any other result skips the second call. isDouble() is true for every JSON number, those Qt
    // holds as integers included.
    if (!v->isDouble() || (low == 0 && v->toInteger(1) != 0))
        fail(typeMismatch(key, "a 64-bit whole number"));
    return low;
}

JsonObjectReader::TimePoint JsonObjectReader::date(QStringView key) const
{
    return TolvaneJSON::decodeDate(value(key));
}

std::optional<JsonObjectReader::TimePoint> JsonObjectReader::optionalDate(QStringView key) const
{
    const auto v = optionalValue(key);
    return v ? std::optional(TolvaneJSON::decodeDate(*v)) : std::nullopt;
}

} // namespace tolvane
