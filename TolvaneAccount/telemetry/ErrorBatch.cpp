/*
 * Turns a filled ErrorBatch into the bytes of one request body. toJson() has eventObject() build a
 * JSON object per entry, then puts the array under the batch-level keys; isoTime() writes the
 * timestamps. Nothing is kept between calls, so an unchanged batch gives the same bytes again.
 */
#include "TolvaneAccount/telemetry/ErrorBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <ctime>

namespace tolvane {

namespace {

// Plain values go in at construction; optionals follow with one test each. An optional that holds
// an empty list still writes its key, with an empty array.
QJsonObject eventObject(const CoalescedEntry& entry, const QString& eventId)
{
    QJsonObject event {
        {QStringLiteral("client_event_id"), eventId},
        {QStringLiteral("severity"), entry.severity},
        {QStringLiteral("category"), entry.category},
        {QStringLiteral("fingerprint"), entry.fingerprint},
        {QStringLiteral("message_template"), entry.messageTemplate},
        {QStringLiteral("count"), static_cast<qint64>(entry.count)},
        {QStringLiteral("first_seen"), ErrorBatch::isoTime(entry.firstSeen)},
        {QStringLiteral("last_seen"), ErrorBatch::isoTime(entry.lastSeen)},
        {QStringLiteral("signed_in"), entry.signedIn},
        {QStringLiteral("online"), entry.online},
    };
    if (entry.specId)
        event.insert(QStringLiteral("spec_id"), *entry.specId);
    if (entry.exceptionType)
        event.insert(QStringLiteral("exception_type"), *entry.exceptionType);
    if (entry.topFrames)
        event.insert(QStringLiteral("top_frames"), QJsonArray::fromStringList(*entry.topFrames));
    if (entry.frameDigest)
        event.insert(QStringLiteral("frame_digest"), *entry.frameDigest);
    if (entry.breadcrumbs) {
        QJsonArray crumbs;
        for (const BreadcrumbEntry& crumb : *entry.breadcrumbs) {
            crumbs.append(QJsonObject {{QStringLiteral("ts"), crumb.ts},
                                       {QStringLiteral("level"), crumb.level},
                                       {QStringLiteral("category"), crumb.category},
                                       {QStringLiteral("msg"), crumb.msg}});
        }
        event.insert(QStringLiteral("breadcrumbs"), crumbs);
    }
    // QJsonValue has an overload for qint64, which need not be the same type as std::int64_t,
    // hence the cast.
    if (entry.sessionUptimeSeconds)
        event.insert(QStringLiteral("session_uptime_seconds"), static_cast<qint64>(*entry.sessionUptimeSeconds));
    return event;
}

} // namespace

QByteArray ErrorBatch::toJson() const
{
    QJsonArray events;
    // Entries and ids are paired by position. Past the end of eventIds, value() gives an empty
    // string, so the two lists must have equal length for each event to carry its id.
    for (std::size_t i = 0; i < entries.size(); ++i)
        events.append(eventObject(entries[i], eventIds.value(static_cast<qsizetype>(i))));
    const QJsonObject batch {
        {QStringLiteral("schema_version"), schemaVersion},
        {QStringLiteral("batch_id"), batchId},
        {QStringLiteral("daily_token"), dailyToken},
        {QStringLiteral("app_slug"), appSlug},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("app_version"), appVersion},
        {QStringLiteral("os_version"), osVersion},
        {QStringLiteral("events"), events},
    };
    return QJsonDocument(batch).toJson(QJsonDocument::Compact);
}

QString ErrorBatch::isoTime(CoalescedEntry::TimePoint time)
{
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time).time_since_epoch().count();
    // Integer division truncates towards zero, so negative values are shifted by 999 to round down
    // instead. For -1 ms: (-1 - 999) / 1000 = -1 s and the fraction is -1 + 1000 = 999, giving
    // 1969-12-31T23:59:59.999Z. The fraction stays within 0 to 999.
    const std::time_t seconds = static_cast<std::time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    const int fraction = static_cast<int>(millis - static_cast<long long>(seconds) * 1000);
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
    return QString::fromLatin1(text);
}

} // namespace tolvane
