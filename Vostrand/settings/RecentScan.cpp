/*
 * Converts the recent-scans list between its in-memory entries, the variant list kept in the
 * settings and the list handed to QML. Both outgoing forms derive the path text from the URL in
 * the same way, and reading back rebuilds the URL from that text. Dates are seconds in the store
 * but stay QDateTime values for QML.
 */
#include "Vostrand/settings/RecentScan.h"

#include "Platform/LocalPath.h"
#include "Vostrand/settings/StoredValue.h"

#include <QFile>

namespace vostrand {

namespace {

const QString pathKey = QStringLiteral("path");
const QString nameKey = QStringLiteral("name");
const QString dateKey = QStringLiteral("date");

// The stored path is text: a path that is not valid UTF-8 is kept as its lossy decoding.
QString pathText(const QUrl& url)
{
    return QFile::decodeName(LocalPath::bytesFromUrl(url));
}

} // namespace

QVariant RecentScan::toStoredList(const QList<RecentScan>& scans)
{
    QVariantList stored;
    stored.reserve(scans.size());
    for (const RecentScan& scan : scans) {
        stored.append(QVariantMap {
            {pathKey, pathText(scan.url)},
            {nameKey, scan.name},
            {dateKey, StoredValue::secondsSince1970(scan.date)},
        });
    }
    return stored;
}

QList<RecentScan> RecentScan::fromStoredList(const QVariant& stored)
{
    if (stored.typeId() != QMetaType::QVariantList)
        return {};
    const QVariantList list = stored.toList();
    // This pass runs before any entry is built: one element that is not a map rejects the whole
    // list, while a map with bad fields costs only itself below.
    for (const QVariant& element : list) {
        if (element.typeId() != QMetaType::QVariantMap)
            return {};
    }
    QList<RecentScan> scans;
    for (const QVariant& element : list) {
        const QVariantMap map = element.toMap();
        const auto path = StoredValue::text(map.value(pathKey));
        const auto name = StoredValue::text(map.value(nameKey));
        const auto seconds = StoredValue::number(map.value(dateKey));
        // A date can be a number and still fail, when it is not finite or lies too far from 1970;
        // that entry is skipped too.
        const auto date = seconds ? StoredValue::timeFromSeconds(*seconds) : std::nullopt;
        if (!path || !name || !date)
            continue;
        scans.append(RecentScan {LocalPath::urlFromBytes(QFile::encodeName(*path)), *name, *date});
    }
    return scans;
}

QVariantList RecentScan::toQmlList(const QList<RecentScan>& scans)
{
    QVariantList list;
    list.reserve(scans.size());
    for (const RecentScan& scan : scans) {
        list.append(QVariantMap {
            {QStringLiteral("url"), scan.url},
            {pathKey, pathText(scan.url)},
            {nameKey, scan.name},
            {dateKey, scan.date},
        });
    }
    return list;
}

} // namespace vostrand
