#pragma once

#include "Vostrand/analytics/EventTracker.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vostrand {

class AppSettings;

// The operations every place that gathers items for removal shares (toolbar, map and table menus, the collector's
// drop zone) over the one list AppSettings::collectorItems.
//
// Membership compares canonical path bytes: "/a/b", "/a//b/", "/a/./b" are one item, and names that are not UTF-8
// compare byte for byte. An item is appended only when absent, and each append records "collector_item_added" with
// its source. An optional add guard may refuse a path (its text is reported through addRefused()).
//
// GUI thread only.
class CollectorItems : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the collector items")

public:
    // The "source" property of "collector_item_added".
    static constexpr QLatin1String kSourceToolbar {"toolbar"};
    static constexpr QLatin1String kSourceContextMenu {"context_menu"};
    static constexpr QLatin1String kSourceDragDrop {"drag_drop"};

    enum class AddResult { added, alreadyCollected, refused, invalid };

    // Empty text allows the path; anything else refuses it with that text for the user.
    using AddGuard = std::function<QString(const QByteArray& canonicalPath)>;

    explicit CollectorItems(AppSettings& settings, EventTracker track = {}, QObject* parent = nullptr);

    void setAddGuard(AddGuard guard) { m_guard = std::move(guard); }

    // The path without empty and "." components and without a trailing "/"; empty unless absolute. ".." stays, since
    // resolving it by text could name another item through a link.
    static QByteArray canonicalPath(const QByteArray& path);

    bool contains(const QByteArray& path) const;
    AddResult add(const QByteArray& path, const QString& source);
    // Removes every entry naming the item, keeping the others in order.
    void remove(const QByteArray& path);
    // The collected paths in list order (canonical).
    QList<QByteArray> paths() const;

    Q_INVOKABLE void removeUrl(const QUrl& url);

    AppSettings& settings() const { return m_settings; }

signals:
    void addRefused(const QByteArray& path, const QString& reason);

private:
    AppSettings& m_settings;
    AddGuard m_guard;
    EventTracker m_track;
};

} // namespace vostrand
