/*
 * Keeps the collector's list in the settings and compares entries by canonical path, so two
 * spellings of one path count as one item. Lookups read the stored URLs afresh and decode them to
 * bytes; changes write the whole list back.
 */
#include "Vostrand/core/CollectorItems.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/settings/AppSettings.h"
#include "Platform/LocalPath.h"

namespace vostrand {

CollectorItems::CollectorItems(AppSettings& settings, EventTracker track, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_track(std::move(track))
{
}

// Works on the text alone: empty and "." parts are dropped, so "/a//./b/" becomes "/a/b" and "//"
// becomes "/". A ".." part stays, as dropping it could name another item when a link precedes it.
// A path that is not absolute gives an empty result, which add() reports as invalid.
QByteArray CollectorItems::canonicalPath(const QByteArray& path)
{
    if (!path.startsWith('/'))
        return {};
    QByteArray result;
    result.reserve(path.size());
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        result += '/';
        result += part;
    }
    return result.isEmpty() ? QByteArrayLiteral("/") : result;
}

bool CollectorItems::contains(const QByteArray& path) const
{
    const QByteArray wanted = canonicalPath(path);
    if (wanted.isEmpty())
        return false;
    for (const QUrl& url : m_settings.collectorItems()) {
        if (canonicalPath(LocalPath::bytesFromUrl(url)) == wanted)
            return true;
    }
    return false;
}

CollectorItems::AddResult CollectorItems::add(const QByteArray& path, const QString& source)
{
    const QByteArray canonical = canonicalPath(path);
    if (canonical.isEmpty())
        return AddResult::invalid;
    if (contains(canonical))
        return AddResult::alreadyCollected;
    // Asked only about items not yet collected, and before the list changes; without a guard every
    // new item is accepted.
    if (m_guard) {
        const QString refusal = m_guard(canonical);
        if (!refusal.isEmpty()) {
            emit addRefused(canonical, refusal);
            return AddResult::refused;
        }
    }
    QList<QUrl> items = m_settings.collectorItems();
    items.append(LocalPath::urlFromBytes(canonical));
    m_settings.setCollectorItems(items);
    if (m_track)
        m_track(AnalyticsEvents::kCollectorItemAdded, {{QStringLiteral("source"), source}});
    return AddResult::added;
}

void CollectorItems::remove(const QByteArray& path)
{
    const QByteArray wanted = canonicalPath(path);
    QList<QUrl> items = m_settings.collectorItems();
    // Drops every entry that spells this path, not just the first. The list is written back even
    // when nothing matched.
    items.removeIf([&](const QUrl& url) { return canonicalPath(LocalPath::bytesFromUrl(url)) == wanted; });
    m_settings.setCollectorItems(items);
}

QList<QByteArray> CollectorItems::paths() const
{
    QList<QByteArray> result;
    for (const QUrl& url : m_settings.collectorItems())
        result.append(canonicalPath(LocalPath::bytesFromUrl(url)));
    return result;
}

void CollectorItems::removeUrl(const QUrl& url)
{
    remove(LocalPath::bytesFromUrl(url));
}

} // namespace vostrand
