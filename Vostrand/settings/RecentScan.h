#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace vostrand {

// One entry of the recent-scans list: where, its display name when added, and when.
struct RecentScan {
    QUrl url;
    QString name;
    QDateTime date;

    bool operator==(const RecentScan&) const = default;

    // The stored form of a list: one map per entry with "path" (text), "name" (text) and "date" (seconds since 1970).
    static QVariant toStoredList(const QList<RecentScan>& scans);
    // Entries of a stored list in stored order; a map missing a field or holding one of another type is skipped, and
    // a value that is not a list of maps gives an empty list. Nothing is trimmed.
    static QList<RecentScan> fromStoredList(const QVariant& stored);
    // For QML: a list of maps with "url", "path", "name" and "date".
    static QVariantList toQmlList(const QList<RecentScan>& scans);
};

} // namespace vostrand
