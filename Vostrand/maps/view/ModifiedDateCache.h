#pragma once

#include "Vostrand/maps/view/TaskRunner.h"
#include "Vostrand/filetree/FileTree.h"

#include <QDateTime>
#include <QHash>
#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace vostrand {

// The modification dates the hover card shows, read with lstat (the item itself, not a link's target) on a worker
// and kept per node id. Nothing stats on the GUI thread, so a hung mount cannot freeze the window: the card shows
// the row once the date is known and leaves it out when the read fails.
//
// GUI thread only; the reads run through the TaskRunner.
class ModifiedDateCache : public QObject {
    Q_OBJECT

public:
    enum class State { unknown, pending, known, failed };

    explicit ModifiedDateCache(std::shared_ptr<TaskRunner> runner = threadPoolTaskRunner(), QObject* parent = nullptr);

    State state(FileNode::Id id) const;
    // The date once read; nothing while unknown, pending or failed.
    std::optional<QDateTime> date(FileNode::Id id) const;
    // Starts a read unless one is known, pending or failed for this id.
    void request(FileNode::Id id, std::string path);

    // The date in medium date and short time style of the user's locale.
    static QString format(const QDateTime& date);

signals:
    void dateRead(quint64 id);

private:
    struct Entry {
        State state = State::unknown;
        QDateTime date;
    };
    std::shared_ptr<TaskRunner> m_runner;
    QHash<FileNode::Id, Entry> m_entries;
};

} // namespace vostrand
