/*
 * Serves duplicate groups to a list view and keeps the rows' view state apart from the groups
 * themselves. Groups come in through setGroups(), which also discards state that no longer has a
 * group. Reads go through stateOf(), which creates nothing, while the methods that change a row
 * use state(), which adds an entry on demand, and then report the change through changed(). Calls
 * with a row or file index out of range do nothing, so a late call from the view after the list
 * has shrunk is harmless.
 */
#include "Vostrand/cleanup/DuplicateGroupsModel.h"

#include "Vostrand/core/HomePath.h"
#include "Vostrand/core/SizeFormatter.h"

#include <QFile>
#include <QVariantMap>

#include <unordered_set>

namespace vostrand {

namespace {

// Cuts at the last slash: "/a/b.txt" gives "/a". For "/b.txt" the slash is at 0 and the cut would
// leave nothing, so the root "/" is returned instead. A path without a slash gives an empty
// folder.
QByteArray folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return QByteArray::fromStdString(slash == 0 ? std::string("/") : path.substr(0, slash));
}

} // namespace

DuplicateGroupsModel::DuplicateGroupsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void DuplicateGroupsModel::setGroups(std::vector<DuplicateGroup> groups)
{
    // The groups and their states change inside one reset, so a view reads neither while they
    // disagree.
    beginResetModel();
    m_groups = std::move(groups);
    std::unordered_set<std::string> listed;
    for (const DuplicateGroup& group : m_groups)
        listed.insert(group.id);
    // Runs after m_groups has been replaced, so only ids of the new list count as listed. An empty
    // list therefore drops every state.
    std::erase_if(m_states, [&](const auto& entry) { return !listed.count(entry.first); });
    endResetModel();
}

// The list is flat: a valid parent is a row, and rows have no children.
int DuplicateGroupsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_groups.size());
}

QHash<int, QByteArray> DuplicateGroupsModel::roleNames() const
{
    return {{GroupIdRole, "groupId"},          {TitleRole, "title"},
            {WasteRole, "waste"},              {ExpandedRole, "expanded"},
            {SelectedCountRole, "selectedCount"}, {TrashLabelRole, "trashLabel"},
            {AllSelectedRole, "allSelected"},  {FilesRole, "files"}};
}

// The row must be in range; both callers check it first. Null means no state has been made for the
// group yet, which data() reports as expanded with no copy ticked.
const DuplicateGroupsModel::RowState* DuplicateGroupsModel::stateOf(int row) const
{
    auto it = m_states.find(m_groups[static_cast<std::size_t>(row)].id);
    return it == m_states.end() ? nullptr : &it->second;
}

// Adds a default entry when the group has none, so calling it just to read would fill m_states.
// The row must be in range, and the reference must not be kept across setGroups(), which may erase
// the entry.
DuplicateGroupsModel::RowState& DuplicateGroupsModel::state(int row)
{
    return m_states[m_groups[static_cast<std::size_t>(row)].id];
}

QVariant DuplicateGroupsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DuplicateGroup& group = m_groups[static_cast<std::size_t>(index.row())];
    const RowState* rowState = stateOf(index.row());
    // Counted by walking the group's files, so the number can be compared with files.size() below
    // to tell whether every copy is ticked.
    const std::size_t selected = rowState ? selectedIndices(index.row()).size() : 0;
    switch (role) {
    case GroupIdRole:
        return QString::fromStdString(group.id);
    case TitleRole:
        return QStringLiteral("%1 copies · %2 each").arg(group.files.size()).arg(SizeFormatter::format(group.sizeBytes));
    case WasteRole:
        return SizeFormatter::format(group.wastedBytes()) + QStringLiteral(" recoverable");
    case ExpandedRole:
        return rowState ? rowState->expanded : true;
    case SelectedCountRole:
        return static_cast<int>(selected);
    case TrashLabelRole:
        return QStringLiteral("Trash %1").arg(selected);
    case AllSelectedRole:
        return selected > 0 && selected == group.files.size();
    case FilesRole: {
        QVariantList files;
        for (const FileNode* node : group.files) {
            const std::string path = node->path();
            // The name is passed with its length, so it need not end in a null byte.
            files.append(QVariantMap {
                {QStringLiteral("name"), QFile::decodeName(QByteArray(node->name().data(),
                                                                      static_cast<qsizetype>(node->name().size())))},
                {QStringLiteral("folder"), HomePath::abbreviate(folderOf(path))},
                {QStringLiteral("checked"), rowState && rowState->selected.count(node->id()) > 0},
            });
        }
        return files;
    }
    default:
        return {};
    }
}

// Walks the files rather than the set of ticked ids, which is what puts the result in group order.
// With copies 1 and 2 of three ticked it returns {1, 2}.
std::vector<std::size_t> DuplicateGroupsModel::selectedIndices(int row) const
{
    std::vector<std::size_t> out;
    if (row < 0 || row >= rowCount())
        return out;
    const RowState* rowState = stateOf(row);
    if (!rowState)
        return out;
    const DuplicateGroup& group = m_groups[static_cast<std::size_t>(row)];
    for (std::size_t i = 0; i < group.files.size(); ++i) {
        if (rowState->selected.count(group.files[i]->id()))
            out.push_back(i);
    }
    return out;
}

// Sends no list of roles, which tells views that any role of the row may have changed; one tick
// alters the count, the label and the file list together.
void DuplicateGroupsModel::changed(int row)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}

// An existing choice is left alone, so scrolling a row back into view keeps its ticks. A row whose
// ticks were all taken off counts as untouched and gets the default again: for three copies,
// indices 1 and 2.
void DuplicateGroupsModel::rowShown(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    RowState& rowState = state(row);
    if (!rowState.selected.empty())
        return;
    const DuplicateGroup& group = m_groups[static_cast<std::size_t>(row)];
    for (std::size_t i = 1; i < group.files.size(); ++i)
        rowState.selected.insert(group.files[i]->id());
    changed(row);
}

// A row without state starts as expanded, so its first toggle collapses it.
void DuplicateGroupsModel::toggleExpanded(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    RowState& rowState = state(row);
    rowState.expanded = !rowState.expanded;
    changed(row);
}

void DuplicateGroupsModel::setChecked(int row, int file, bool checked)
{
    if (row < 0 || row >= rowCount())
        return;
    const DuplicateGroup& group = m_groups[static_cast<std::size_t>(row)];
    if (file < 0 || static_cast<std::size_t>(file) >= group.files.size())
        return;
    RowState& rowState = state(row);
    // Ticks are stored by file id, not by position. As they form a set, ticking twice or unticking
    // an unticked copy changes nothing.
    const FileNode::Id id = group.files[static_cast<std::size_t>(file)]->id();
    if (checked)
        rowState.selected.insert(id);
    else
        rowState.selected.erase(id);
    changed(row);
}

// Does nothing until setReveal() has supplied a callback.
void DuplicateGroupsModel::reveal(int row, int file)
{
    if (row < 0 || row >= rowCount() || !m_reveal)
        return;
    const DuplicateGroup& group = m_groups[static_cast<std::size_t>(row)];
    if (file >= 0 && static_cast<std::size_t>(file) < group.files.size())
        m_reveal(QByteArray::fromStdString(group.files[static_cast<std::size_t>(file)]->path()));
}

void DuplicateGroupsModel::trash(int row)
{
    // selectedIndices() returns an empty list for a bad row, and the pointer below is then null,
    // so the group is not read.
    std::vector<std::size_t> indices = selectedIndices(row);
    const DuplicateGroup* group = row >= 0 && row < rowCount() ? &m_groups[static_cast<std::size_t>(row)] : nullptr;
    // Every copy ticked: the last one is never removed from here.
    if (indices.empty() || !group || indices.size() == group->files.size())
        return;
    emit trashRequested(row, indices);
}

} // namespace vostrand
