/*
 * Converts a log record to compact JSON and back. The reader accepts the keys in any order and
 * ignores extra ones, but gives none unless all four are strings and the time parses.
 */
#include "Vostrand/diagnostics/DiagnosticLogEntry.h"

#include "Platform/IsoTimestamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vostrand {

namespace {

// QJsonObject sorts its keys, so the object is written by hand; each value goes through QJsonDocument for escaping.
QByteArray jsonString(const QString& text)
{
    // A JSON document is built around an array or object, so the text is wrapped in an array and
    // the brackets are cut off: hi becomes ["hi"], 6 bytes, and mid(1, 4) leaves "hi" with its
    // quotes.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray DiagnosticLogEntry::toJson() const
{
    char stamp[IsoTimestamp::length];
    IsoTimestamp::format(ts, stamp);
    QByteArray out;
    out += "{\"ts\":\"";
    // The buffer holds exactly the stamp and no terminator, so the length must be passed.
    out.append(stamp, IsoTimestamp::length);
    out += "\",\"level\":" + jsonString(level);
    out += ",\"category\":" + jsonString(category);
    out += ",\"msg\":" + jsonString(msg) + '}';
    return out;
}

std::optional<DiagnosticLogEntry> DiagnosticLogEntry::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    for (const char* key : {"ts", "level", "category", "msg"}) {
        if (!object.value(QLatin1String(key)).isString())
            return std::nullopt;
    }
    const auto ts = IsoTimestamp::parse(object.value(QLatin1String("ts")).toString().toStdString());
    if (!ts)
        return std::nullopt;
    return DiagnosticLogEntry{*ts, object.value(QLatin1String("level")).toString(),
                              object.value(QLatin1String("category")).toString(),
                              object.value(QLatin1String("msg")).toString()};
}

} // namespace vostrand
