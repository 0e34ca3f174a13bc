/*
 * Builds two diagnostic outputs from a Sources value: a metadata JSON object and a ZIP holding
 * diagnostic.json. For the log, mergedLog() joins the memory ring with the rotated and current
 * files, drops file lines already seen, sorts by time and keeps the newest entries; archive() then
 * discards the oldest until the computed size fits. For the metadata, uploadMetadata() shrinks in
 * two steps: oversized extra data is emptied first, and the extra key is removed if the whole
 * object is still too large. Log text is shortened here but not redacted, so entries must already
 * be scrubbed.
 */
#include "Vostrand/diagnostics/DiagnosticReport.h"

#include "Vostrand/diagnostics/DiagnosticLogLine.h"
#include "Platform/IsoTimestamp.h"
#include "Vostrand/diagnostics/StoredZip.h"

#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace vostrand {

namespace {

// The size limits on JSON are measured on this form, which is also what archive() writes, so
// measured and written lengths agree.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The message is capped here, so ring entries and file lines obey the same length limit.
QJsonObject logObject(const QString& ts, const QString& level, const QString& category, const QString& msg)
{
    return QJsonObject{{QStringLiteral("ts"), ts},
                       {QStringLiteral("level"), level},
                       {QStringLiteral("category"), category},
                       {QStringLiteral("msg"), DiagnosticReport::capMessage(msg)}};
}

// Keeps the formatted time beside the entry because mergedLog() needs it both for the duplicate
// key and for the output.
struct FileLine {
    QString ts;
    DiagnosticLogEntry entry;
};

// A file that is missing or not UTF-8 gives no lines (only its first 4 MiB are read: rotation keeps it far smaller).
std::vector<FileLine> fileEntries(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(DiagnosticReport::maxLogFileBytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result becomes a QString, so hasError() means something only
    // after this assignment.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    std::vector<FileLine> entries;
    for (QStringView line : QStringView(text).split(u'\n')) {
        // The views point into text, which must outlive the loop; trimming also removes the
        // carriage return of a CRLF line.
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // A half-written last line simply fails to parse.
        const auto entry = DiagnosticLogLine::parse(line);
        if (!entry)
            continue;
        entries.push_back({DiagnosticReport::isoTime(entry->ts), std::move(*entry)});
    }
    return entries;
}

// The length counts UTF-16 units, unlike capMessage(), which counts UTF-8 bytes.
QString cut(const QString& text, qsizetype length)
{
    return text.size() > length ? text.left(length) : text;
}

} // namespace

QString DiagnosticReport::isoTime(std::chrono::system_clock::time_point time)
{
    char buffer[IsoTimestamp::length];
    // The returned length bounds the read, so the buffer needs no terminating zero.
    return QString::fromLatin1(buffer, static_cast<qsizetype>(IsoTimestamp::format(time, buffer)));
}

QString DiagnosticReport::capMessage(const QString& message)
{
    static const QString marker = QStringLiteral("… [cut]");
    // One UTF-16 unit takes at most 3 UTF-8 bytes (a surrogate pair takes 4 for two units), so the
    // cheap first test spares short messages the conversion.
    if (message.size() * 3 <= maxMessageBytes || message.toUtf8().size() <= maxMessageBytes)
        return message;
    // Cut on a code-point boundary so the text stays valid UTF-8.
    const qsizetype budget = maxMessageBytes - marker.toUtf8().size();
    qsizetype bytes = 0;
    qsizetype i = 0;
    // Adds up UTF-8 widths until the next character would pass the budget. With 10 bytes left for
    // text, eight ASCII letters and a euro sign need 8 + 3 = 11, so the cut falls after the
    // letters.
    while (i < message.size()) {
        const char32_t c = QChar::isHighSurrogate(message[i].unicode()) && i + 1 < message.size()
                               ? QChar::surrogateToUcs4(message[i], message[i + 1])
                               : message[i].unicode();
        const qsizetype width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + width > budget)
            break;
        bytes += width;
        // A character above U+FFFF occupies two UTF-16 units, so both are stepped over together.
        i += c >= 0x10000 ? 2 : 1;
    }
    return message.left(i) + marker;
}

QJsonObject DiagnosticReport::extra(const VostrandScanStats::Snapshot& stats)
{
    // A figure that is not set leaves its key out, whereas metadata() writes null for fields
    // without a value.
    QJsonObject object;
    if (stats.lastCompletedAt)
        object.insert(QStringLiteral("last_scan_completed_at"), isoTime(*stats.lastCompletedAt));
    if (stats.lastDriveCount)
        object.insert(QStringLiteral("last_scan_drive_count"), static_cast<qint64>(*stats.lastDriveCount));
    if (stats.lastTotalFiles)
        object.insert(QStringLiteral("last_scan_total_files"), static_cast<qint64>(*stats.lastTotalFiles));
    if (stats.lastFailed)
        object.insert(QStringLiteral("last_scan_failed"), *stats.lastFailed);
    return object;
}

QJsonObject DiagnosticReport::metadata(const QString& kind, const std::optional<QString>& terminateReason,
                                       const Sources& sources, const Warn& warn)
{
    QJsonObject object{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("session_id"), QJsonValue::Null},
        {QStringLiteral("client_kind"), clientKind},
        {QStringLiteral("client_version"), cut(sources.version, maxVersionLength)},
        {clientBuildKey, QJsonValue::Null},
        {QStringLiteral("os_version"), cut(sources.osVersion, maxOsVersionLength)},
        {QStringLiteral("terminate_reason"), terminateReason ? QJsonValue(*terminateReason) : QJsonValue::Null},
        {QStringLiteral("codec"), QJsonValue::Null},
    };
    return withExtra(std::move(object), extra(sources.stats), warn);
}

QJsonObject DiagnosticReport::withExtra(QJsonObject metadata, const QJsonObject& extraObject, const Warn& warn)
{
    // Oversized extra data is replaced as a whole by an empty object, so the key stays present;
    // warn may be empty and is tested before the call.
    if (compact(extraObject).size() > maxExtraJsonBytes) {
        if (warn)
            warn(QStringLiteral("extra exceeded 8 KB; omitting extra keys"));
        metadata.insert(QStringLiteral("extra"), QJsonObject());
    } else {
        metadata.insert(QStringLiteral("extra"), extraObject);
    }
    return metadata;
}

QJsonObject DiagnosticReport::uploadMetadata(const Sources& sources, const Warn& warn)
{
    return fittedMetadata(metadata(QStringLiteral("manual"), std::nullopt, sources, warn), warn);
}

QJsonObject DiagnosticReport::fittedMetadata(QJsonObject metadata, const Warn& warn)
{
    // Measured after withExtra() has run, since extra data within its own limit can still push the
    // whole object over this one.
    const qsizetype size = compact(metadata).size();
    if (size > maxMetadataJsonBytes) {
        if (warn)
            warn(QStringLiteral("metadata exceeded 16 KB (%1 bytes); dropping extra to fit").arg(size));
        metadata.remove(QStringLiteral("extra"));
    }
    return metadata;
}

QJsonArray DiagnosticReport::mergedLog(const Sources& sources)
{
    std::vector<QJsonObject> merged;
    QSet<QString> seen;
    for (const DiagnosticLogEntry& entry : sources.ring) {
        const QString ts = isoTime(entry.ts);
        // The key uses the uncapped message, so two long messages differing only past the cap stay
        // distinct. Ring entries are recorded but not checked, so repeats within the ring are
        // kept.
        seen.insert(ts + u'|' + entry.msg);
        merged.push_back(logObject(ts, entry.level, entry.category, entry.msg));
    }
    // The older file comes first, so that lines with equal times keep their written order through
    // the stable sort.
    for (const QString& path : {sources.rotatedLogPath, sources.currentLogPath}) {
        for (const FileLine& line : fileEntries(path)) {
            const QString key = line.ts + u'|' + line.entry.msg;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            merged.push_back(logObject(line.ts, line.entry.level, line.entry.category, line.entry.msg));
        }
    }
    // Compares times as text, which relies on isoTime() giving strings whose alphabetical order is
    // time order.
    std::stable_sort(merged.begin(), merged.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(QStringLiteral("ts")).toString() < b.value(QStringLiteral("ts")).toString();
    });
    // After the sort the newest entries are at the end, so the limit drops from the front.
    const auto first = merged.size() > static_cast<std::size_t>(maxLogEntries)
                           ? merged.end() - maxLogEntries
                           : merged.begin();
    QJsonArray result;
    for (auto it = first; it != merged.end(); ++it)
        result.append(*it);
    return result;
}

std::optional<QByteArray> DiagnosticReport::archive(const Sources& sources)
{
    const QJsonArray merged = mergedLog(sources);
    const QJsonObject stats{
        {QStringLiteral("app"),
         QJsonObject{{QStringLiteral("version"), cut(sources.version, maxVersionLength)},
                     {QStringLiteral("platform"), clientKind},
                     {QStringLiteral("session_id"), QJsonValue::Null}}},
        {QStringLiteral("extra"), extra(sources.stats)},
    };
    // Called once with no logs to measure the fixed part and once with the chosen logs; everything
    // else must be identical in both calls for the size sum to hold.
    const auto content = [&](const QJsonArray& logs) {
        return QJsonObject{{QStringLiteral("schema_version"), 1},
                           {QStringLiteral("captured_at"), isoTime(sources.now)},
                           {logsKey, logs},
                           {QStringLiteral("stats"), stats}};
    };

    // The archive of one entry is its JSON plus a fixed 128 bytes, and the JSON is the content without logs plus
    // each entry and the commas between them: so the oldest entries that do not fit are found from their sizes,
    // and the content is serialised and zipped once.
    constexpr qsizetype zipOverhead = 128;
    std::vector<qsizetype> sizes;
    sizes.reserve(static_cast<std::size_t>(merged.size()));
    qsizetype total = compact(content({})).size() + zipOverhead;
    for (const QJsonValue& entry : merged) {
        sizes.push_back(compact(entry.toObject()).size());
        // Each entry after the first brings one comma: entries of 100, 50 and 80 bytes add 100 +
        // 51 + 81 = 232.
        total += sizes.back() + (sizes.size() > 1 ? 1 : 0);
    }
    qsizetype first = 0;
    while (total > maxArchiveBytes && first < merged.size()) {
        // Dropping an entry also drops the comma after it, if another follows: from 232, removing
        // the 100-byte entry takes 101 and leaves 131, which is 50 + 1 + 80.
        total -= sizes[static_cast<std::size_t>(first)] + (first + 1 < merged.size() ? 1 : 0);
        ++first;
    }
    // Reached over the limit only when every entry is gone and the fixed part alone is too big.
    if (total > maxArchiveBytes)
        return std::nullopt;
    QJsonArray logs;
    for (qsizetype i = first; i < merged.size(); ++i)
        logs.append(merged[i]);
    auto zip = StoredZip::write({{QStringLiteral("diagnostic.json"), compact(content(logs))}});
    // Checks the real size too, because the sum above depends on the assumed ZIP overhead, which
    // includes the entry's name.
    if (!zip || zip->size() > maxArchiveBytes)
        return std::nullopt;
    return zip;
}

} // namespace vostrand
