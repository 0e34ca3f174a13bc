#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <string>
#include <vector>

namespace vostrand {

// The one place every removal (the duplicates pane, the collector) reports what it took off the disk, so that
// whatever remembers file lists (the per-folder duplicate results) forgets them.
//
// GUI thread only: removals report after their outcome has hopped back there; receivers run at once.
class RemovalNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Emits itemsRemoved, also for an empty list: a removal that freed nothing may still have changed the disk.
    void report(const std::vector<std::string>& paths);

signals:
    // The paths (bytes) removed by one finished removal.
    void itemsRemoved(const QList<QByteArray>& paths);
};

} // namespace vostrand
