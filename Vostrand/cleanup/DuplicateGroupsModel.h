#pragma once

#include "Vostrand/cleanup/finder/DuplicateGroup.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vostrand {

// The rows of the duplicates pane: one per group, in the order given. Each row's view state (expanded, the copies
// ticked for removal) belongs to the group's id and lasts while a group of that id is listed; a new search gives new
// ids, so every row then starts afresh. When a row is shown with no copy ticked, every copy but the first is ticked
// (the first is the one the walk met first, the copy that stays).
//
// GUI thread only. The model changes nothing on disk: trash() hands the ticked copies to the pane.
class DuplicateGroupsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The duplicates pane owns its rows")

public:
    enum Role {
        GroupIdRole = Qt::UserRole + 1,
        TitleRole,        // "3 copies · 1.5 MB each"
        WasteRole,        // "3.0 MB recoverable"
        ExpandedRole,
        SelectedCountRole,
        TrashLabelRole,   // "Trash 2"
        AllSelectedRole,  // every copy ticked: the trash button is disabled
        FilesRole,        // list of {name, folder, checked}
    };

    using Reveal = std::function<void(const QByteArray& path)>;

    explicit DuplicateGroupsModel(QObject* parent = nullptr);

    void setGroups(std::vector<DuplicateGroup> groups);
    const std::vector<DuplicateGroup>& groups() const { return m_groups; }
    void setReveal(Reveal reveal) { m_reveal = std::move(reveal); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row came on screen (a lazily built list builds rows again as they scroll back into view).
    Q_INVOKABLE void rowShown(int row);
    Q_INVOKABLE void toggleExpanded(int row);
    Q_INVOKABLE void setChecked(int row, int file, bool checked);
    Q_INVOKABLE void reveal(int row, int file);
    // Emits trashRequested with the ticked copies of the row, in group order; nothing when none is ticked.
    Q_INVOKABLE void trash(int row);

    // The indices of the ticked copies of a row, in group order.
    std::vector<std::size_t> selectedIndices(int row) const;

signals:
    void trashRequested(int row, const std::vector<std::size_t>& indices);

private:
    struct RowState {
        bool expanded = true;
        std::set<FileNode::Id> selected;
    };
    RowState& state(int row);
    const RowState* stateOf(int row) const;
    void changed(int row);

    std::vector<DuplicateGroup> m_groups;
    std::unordered_map<std::string, RowState> m_states;
    Reveal m_reveal;
};

} // namespace vostrand
