#pragma once

#include "Vostrand/cleanup/finder/DuplicateGroup.h"

#include <QObject>

#include <unordered_map>
#include <vector>

namespace vostrand {

class RemovalNotifier;

// The last complete duplicate search per folder, keyed by the folder node's id, so returning to a folder shows its
// groups at once. The main window empties it when it shows a new scan root; every removal empties it too (through
// the removal notifier it is attached to), since any remembered group may list files that are gone.
//
// GUI thread only.
class DuplicateResultsCache : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Empties the cache after every removal `notifier` reports.
    void attach(RemovalNotifier& notifier);

    // The groups stored for this folder (possibly none found), or nullptr when the folder has no result.
    const std::vector<DuplicateGroup>* find(FileNode::Id folder) const;
    void store(FileNode::Id folder, std::vector<DuplicateGroup> groups);
    void clear();
    std::size_t size() const { return m_results.size(); }

private:
    std::unordered_map<FileNode::Id, std::vector<DuplicateGroup>> m_results;
};

} // namespace vostrand
