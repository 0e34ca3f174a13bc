/*
 * Presents the nodes of one scanned tree as rows, turning a node index into a row and back by
 * arithmetic on its position among its siblings. Three numbers per level drive it: how many rows
 * exist, how many the view has been given, and which row a node holds. Every row handed over goes
 * through addRows(), either at once from fetchMore() or later from the queue that fillNext() works
 * off. The queue, the opened folders and the batch counts are node indexes of the current tree, so
 * a new root has to empty them. Row changes run under m_changing, which makes a request arriving
 * in the middle of one wait for the timer.
 */
#include "Vostrand/mainwindow/FolderTreeModel.h"

#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/filetree/ByteCountFormatter.h"
#include "Vostrand/core/TreemapColorPalette.h"
#include "Vostrand/maps/TreemapLayout.h"
#include "Vostrand/maps/view/MapText.h"

#include <QLocale>
#include <QScopedValueRollback>

#include <algorithm>

namespace vostrand {

namespace {

// An item's internal id is its node's index spread over the whole word (an odd multiplier, undone by its inverse).
// Qt hashes a model index as row * 16 + internal id into buckets by the low bits, without mixing, so the plain
// indexes of neighbouring rows made long probe runs in the table of persistent indexes the view keeps per row.
constexpr quint64 kIdSpread = 0x9E3779B97F4A7C15ull;
constexpr quint64 inverseOf(quint64 odd)
{
    quint64 inverse = odd; // Newton's iteration doubles the correct low bits each step
    // An odd number is its own inverse modulo 8, so three bits are right at the start. The steps
    // make that 6, 12, 24, 48 and 96, past the 64 needed after the fifth, and the sixth leaves the
    // value as it is.
    for (int step = 0; step < 6; ++step)
        inverse *= 2 - odd * inverse;
    return inverse;
}
constexpr quint64 kIdGather = inverseOf(kIdSpread);
static_assert(kIdSpread * kIdGather == 1);
// The id has to hold the whole 64-bit product; with fewer bits the gathering multiplication would
// not give the index back.
static_assert(sizeof(quintptr) == sizeof(quint64));

quintptr idOf(std::uint32_t nodeIndex)
{
    return quintptr(nodeIndex * kIdSpread);
}

std::uint64_t nodeIndexOf(quintptr id)
{
    return quint64(id) * kIdGather;
}

bool isSlashRoot(const NodeRef& root)
{
    return root && root.tree()->rootPath() == "/";
}

} // namespace

FolderTreeModel::FolderTreeModel(QObject* parent)
    : FolderTreeModel(platform::systemOneShotTimers(), parent)
{
}

FolderTreeModel::FolderTreeModel(platform::OneShotTimerFactory timers, QObject* parent)
    : QAbstractItemModel(parent)
    , m_timers(std::move(timers))
{
}

FolderTreeModel::~FolderTreeModel() = default;

void FolderTreeModel::setRootNode(const NodeRef& root)
{
    // The tree is compared too, so a root from another tree resets the model even where the two
    // refs compare equal.
    if (root == m_root && root.tree() == m_root.tree())
        return;
    {
        const QScopedValueRollback<bool> changing(m_changing, true);
        beginResetModel();
        m_root = root;
        m_openedParents.clear();
        m_shown.clear();
        // Queued levels are indexes into the old tree; left here, fillNext() would look them up in
        // the new one.
        m_filling.clear();
        if (m_fillTimer)
            m_fillTimer->stop();
        m_listsTopLevel = isSlashRoot(m_root);
        m_visible = m_listsTopLevel ? visibleFor(m_hide) : std::vector<std::uint32_t>();
        // Without an entry the root's level counts as handed over whole, so one is made just for a
        // level that needs batches: 600 rows start with 250 shown, 250 rows get no entry.
        if (topLevelCount() > kRowsPerBatch)
            m_shown[m_root.index()] = kRowsPerBatch;
        endResetModel();
    }
    emit rootNodeChanged();
}

void FolderTreeModel::setSelectedNode(const NodeRef& node)
{
    if (node == m_selected)
        return;
    const NodeRef old = m_selected;
    m_selected = node;
    // Both rows repaint, the one losing the mark and the one gaining it. indexOf() gives an
    // invalid index for a null ref, a node of another tree or a row not handed over yet, and those
    // are skipped.
    for (const NodeRef& changed : {old, m_selected}) {
        const QModelIndex row = indexOf(changed);
        if (row.isValid())
            emit dataChanged(row, row, {IsSelectedRole});
    }
    emit selectedNodeChanged();
}

void FolderTreeModel::setHideSystemRootFolders(bool hide)
{
    if (hide == m_hide)
        return;
    m_hide = hide;
    // Only a "/" root leaves folders out.
    if (!m_listsTopLevel) {
        emit hideSystemRootFoldersChanged();
        return;
    }
    // The rows come and go against the whole top level.
    fillNow(*m_root.node());
    const std::vector<std::uint32_t> wanted = visibleFor(hide);
    // A fetchMore() the view makes while it hears of these rows is queued instead of starting a
    // second change inside this one.
    const QScopedValueRollback<bool> changing(m_changing, true);
    // Rows come and go one by one, so the view keeps the groups the user opened.
    for (int row = static_cast<int>(m_visible.size()) - 1; row >= 0; --row) {
        // Walked from the last row up, so an erased row does not shift the ones still to be
        // checked.
        if (std::binary_search(wanted.begin(), wanted.end(), m_visible[static_cast<std::size_t>(row)]))
            continue;
        beginRemoveRows({}, row, row);
        m_visible.erase(m_visible.begin() + row);
        endRemoveRows();
    }
    // What is left in m_visible is a part of `wanted` in the same ascending order, so a mismatch
    // can only be a missing row. With {3, 9} shown and {3, 5, 9} wanted, row 1 holds 9, so 5 goes
    // in before it and row 2 then matches.
    for (std::size_t row = 0; row < wanted.size(); ++row) {
        if (row < m_visible.size() && m_visible[row] == wanted[row])
            continue;
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
        m_visible.insert(m_visible.begin() + static_cast<std::ptrdiff_t>(row), wanted[row]);
        endInsertRows();
    }
    // Bar colours follow the top-level position, which has just moved for the rows after a change.
    recolour();
    emit hideSystemRootFoldersChanged();
}

void FolderTreeModel::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    recolour();
    emit darkChanged();
}

void FolderTreeModel::recolour()
{
    if (!m_root)
        return;
    // A copy: whoever hears of a change may ask for rows inside a level not opened yet, and index() then opens it
    // (a level opened from here on reads the new colours anyway).
    const std::vector<std::uint32_t> opened(m_openedParents.begin(), m_openedParents.end());
    if (const int rows = shownRows(*m_root.node()); rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, 0), {BarColorRole});
    for (std::uint32_t parentIndex : opened) {
        const FileNode& folder = m_root.tree()->nodes()[parentIndex];
        const QModelIndex parentRow = indexOf(m_root.sibling(&folder));
        const int rows = shownRows(folder);
        // A level whose folder has no row now, or with no rows handed over, has no valid indexes
        // to report.
        if (!parentRow.isValid() || rows == 0)
            continue;
        emit dataChanged(index(0, 0, parentRow), index(rows - 1, 0, parentRow), {BarColorRole});
    }
}

// The size a level will reach once filled. For the root that leaves out the hidden folders, so it
// can be less than the child count.
int FolderTreeModel::allRows(const FileNode& folder) const
{
    if (&folder == m_root.node())
        return topLevelCount();
    return static_cast<int>(folder.children().size());
}

int FolderTreeModel::topLevelCount() const
{
    if (!m_root)
        return 0;
    return static_cast<int>(m_listsTopLevel ? m_visible.size() : m_root->children().size());
}

std::uint32_t FolderTreeModel::topLevelNode(int row) const
{
    const auto at = static_cast<std::size_t>(row);
    return m_listsTopLevel ? m_visible[at] : m_root->children()[at].index();
}

// A missing entry means different things. For the root the level is complete; for a folder of more
// than one batch nothing has been handed over yet. A folder of 40 children reads 40 with no entry,
// and one of 600 reads 0, then 250 after its first fetchMore().
int FolderTreeModel::shownRows(const FileNode& folder) const
{
    const auto found = m_shown.find(folder.index());
    if (&folder == m_root.node())
        return found == m_shown.end() ? topLevelCount() : found->second;
    const int all = allRows(folder);
    if (all <= kRowsPerBatch)
        return all;
    return found == m_shown.end() ? 0 : found->second;
}

// An invalid index stands both for the root's level and for a folder without a row, so a caller
// has to tell the two apart, as addRows() does.
QModelIndex FolderTreeModel::levelIndex(const FileNode& folder) const
{
    return &folder == m_root.node() ? QModelIndex() : indexOf(m_root.sibling(&folder));
}

bool FolderTreeModel::addRows(const FileNode& folder, int count)
{
    const int shown = shownRows(folder);
    const int all = allRows(folder);
    // A level already complete counts as done, not as a failure.
    if (shown >= all)
        return true;
    const QModelIndex parent = levelIndex(folder);
    if (&folder != m_root.node() && !parent.isValid())
        return false; // its own row left the outline
    // With 600 rows, 500 shown and a count of 250, the smaller of 100 and 250 is taken, and the
    // last new row is 599.
    const int last = shown + std::min(all - shown, count) - 1;
    {
        const QScopedValueRollback<bool> changing(m_changing, true);
        // Announced before m_shown changes: rowCount() reads m_shown, and Qt expects the old count
        // until the insertion has begun.
        beginInsertRows(parent, shown, last);
        if (&folder == m_root.node() && last + 1 == all)
            m_shown.erase(folder.index()); // the whole top level, whatever the hide switch does to it later
        else
            m_shown[folder.index()] = last + 1;
        endInsertRows();
    }
    if (shown > 0) {
        // The row that was last no longer continues.
        const QModelIndex before = index(shown - 1, 0, parent);
        emit dataChanged(before, before, {ContinuesRole});
    }
    return true;
}

void FolderTreeModel::fillLater(const FileNode& folder)
{
    // A level waits in the queue once, however often the view asks for it.
    if (std::find(m_filling.begin(), m_filling.end(), folder.index()) == m_filling.end())
        m_filling.push_back(folder.index());
    if (!m_fillTimer)
        m_fillTimer = m_timers();
    // A running timer will reach this level too, as fillNext() starts it again while the queue has
    // entries.
    if (!m_fillTimer->isActive())
        m_fillTimer->start(std::chrono::milliseconds(0), [this] { fillNext(); });
}

void FolderTreeModel::fillNext()
{
    // One batch a turn, for the level that asked first: the view lays out and paints between two batches.
    while (!m_filling.empty()) {
        const FileNode& folder = m_root.tree()->nodes()[m_filling.front()];
        m_filling.pop_front();
        // False means the folder's own row is gone. Nothing was inserted then, so the next level
        // gets this turn.
        if (addRows(folder, kRowsPerBatch))
            break;
    }
    if (!m_filling.empty())
        m_fillTimer->start(std::chrono::milliseconds(0), [this] { fillNext(); });
}

void FolderTreeModel::showMoreAfter(const NodeRef& node)
{
    if (!node || !m_root || node.tree() != m_root.tree() || node->isRoot())
        return;
    const FileNode& folder = *node->parent();
    const int shown = shownRows(folder);
    // Any row but the last one shown is ignored. With 250 of 600 rows shown, row 249 asks for the
    // next batch and row 100 does not.
    if (shown < allRows(folder) && rowOf(*node.node()) == shown - 1)
        fillLater(folder);
}

// Hands over the rest of a level in one insertion and takes it off the queue, as no batch is left
// to come.
void FolderTreeModel::fillNow(const FileNode& folder)
{
    addRows(folder, allRows(folder));
    m_filling.erase(std::remove(m_filling.begin(), m_filling.end(), folder.index()), m_filling.end());
}

// Children are visited in index order, so the result is ascending. The binary searches in
// topLevelRow() and setHideSystemRootFolders() depend on that.
std::vector<std::uint32_t> FolderTreeModel::visibleFor(bool hide) const
{
    std::vector<std::uint32_t> visible;
    if (!m_root)
        return visible;
    const bool dropCritical = hide && isSlashRoot(m_root);
    for (const FileNode& child : m_root->children()) {
        if (dropCritical && TreemapLayout::isCriticalSystemRoot(child, *m_root.node()))
            continue;
        visible.push_back(child.index());
    }
    return visible;
}

bool FolderTreeModel::hasOutline() const
{
    return m_root && m_root->outlineChildren().has_value();
}

bool FolderTreeModel::showsHideSwitch() const
{
    return isSlashRoot(m_root);
}

QString FolderTreeModel::title() const
{
    return m_root ? MapText::displayName(m_root->name()) : QStringLiteral("Vostrand");
}

QString FolderTreeModel::totalsText() const
{
    if (!m_root)
        return {};
    return QString::fromStdString(ByteCountFormatter::fileStyle(m_root->size())) + QStringLiteral(" \u00b7 ")
        + QLocale::system().toString(qint64(m_root->fileCount())) + QStringLiteral(" files");
}

const FileNode* FolderTreeModel::node(const QModelIndex& index) const
{
    if (!index.isValid() || !m_root)
        return nullptr;
    const std::uint64_t nodeIndex = nodeIndexOf(index.internalId());
    // Catches an id that does not decode to a node of this tree, which would otherwise read past
    // the node array.
    if (nodeIndex >= m_root.tree()->nodeCount())
        return nullptr;
    return &m_root.tree()->nodes()[nodeIndex];
}

NodeRef FolderTreeModel::nodeAt(const QModelIndex& index) const
{
    const FileNode* found = node(index);
    return found ? m_root.sibling(found) : NodeRef();
}

int FolderTreeModel::topLevelRow(std::uint32_t nodeIndex) const
{
    // The position among all top-level rows shown, whether or not its batch is in (the colours depend on it).
    if (!m_listsTopLevel) {
        const auto children = m_root->children();
        // Children have consecutive indexes, so the distance from the first is the row: with
        // children 10 to 14, node 12 is row 2 and node 15 has none.
        if (children.empty() || nodeIndex < children.front().index() || nodeIndex > children.back().index())
            return -1;
        return static_cast<int>(nodeIndex - children.front().index());
    }
    const auto found = std::lower_bound(m_visible.begin(), m_visible.end(), nodeIndex);
    if (found == m_visible.end() || *found != nodeIndex)
        return -1;
    return static_cast<int>(found - m_visible.begin());
}

// Gives -1 for the root, for a top-level folder left out, and for a row whose batch is not in.
// Indexes and parents are built on this, so they cover just the rows the view has been told of.
int FolderTreeModel::rowOf(const FileNode& item) const
{
    const FileNode* parent = item.parent();
    if (!parent)
        return -1;
    const int row = parent->isRoot() ? topLevelRow(item.index())
                                     : static_cast<int>(item.index() - parent->children().front().index());
    return row < shownRows(*parent) ? row : -1;
}

QModelIndex FolderTreeModel::indexOf(const NodeRef& target) const
{
    if (!target || !m_root || target.tree() != m_root.tree() || target->isRoot())
        return {};
    // Every ancestor below the root must have its row too.
    for (const FileNode* above = target->parent(); above && !above->isRoot(); above = above->parent()) {
        if (rowOf(*above) < 0)
            return {};
    }
    const int row = rowOf(*target.node());
    return row < 0 ? QModelIndex() : createIndex(row, 0, idOf(target.index()));
}

QColor FolderTreeModel::barColor(const FileNode& item) const
{
    const FileNode* top = &item;
    while (top->parent() && !top->parent()->isRoot())
        top = top->parent();
    // A folder left out of the top level has row -1 and takes the first colour. Positions past the
    // end of the palette start over from its beginning.
    const int branch = std::max(0, topLevelRow(top->index()));
    const auto& palette = m_dark ? TreemapColorPalette::kDarkPalette : TreemapColorPalette::kLightPalette;
    const RgbColor colour = palette[static_cast<std::size_t>(branch) % palette.size()];
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue));
}

// Passes the wish on and leaves m_selected alone; the mark moves when setSelectedNode() is called.
// A node of another tree is dropped.
void FolderTreeModel::select(const NodeRef& node)
{
    if (node && m_root && node.tree() == m_root.tree())
        emit selectRequested(node);
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0 || !m_root)
        return {};
    if (!parent.isValid()) {
        if (row >= shownRows(*m_root.node()))
            return {};
        return createIndex(row, 0, idOf(topLevelNode(row)));
    }
    const FileNode* folder = node(parent);
    if (!folder || row >= shownRows(*folder))
        return {};
    // Noted even though the method is const, because recolour() finds the levels to refresh
    // through this set.
    m_openedParents.insert(folder->index());
    return createIndex(row, 0, idOf(folder->children()[static_cast<std::size_t>(row)].index()));
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const
{
    const FileNode* item = node(child);
    if (!item || !item->parent() || item->parent()->isRoot())
        return {};
    const FileNode& folder = *item->parent();
    const int row = rowOf(folder);
    return row < 0 ? QModelIndex() : createIndex(row, 0, idOf(folder.index()));
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!m_root)
        return 0;
    if (!parent.isValid())
        return shownRows(*m_root.node());
    if (parent.column() != 0)
        return 0;
    const FileNode* folder = node(parent);
    return folder ? shownRows(*folder) : 0;
}

int FolderTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// Answers from the whole level, not from the rows handed over. A folder of 600 children has a
// rowCount() of 0 until it is fetched and would otherwise look like a leaf that cannot be opened.
bool FolderTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return topLevelCount() > 0;
    const FileNode* folder = parent.column() == 0 ? node(parent) : nullptr;
    return folder && !folder->children().empty();
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const
{
    if (!m_root || (parent.isValid() && parent.column() != 0))
        return false;
    const FileNode* folder = parent.isValid() ? node(parent) : m_root.node();
    // The first batch of a large folder and the later ones are the same case here: 0 of 600 and
    // 250 of 600 can both fetch more.
    return folder && shownRows(*folder) < allRows(*folder);
}

void FolderTreeModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // One batch now, for the rows on screen; the rest as the view scrolls to them. Asked while the view hears of
    // another change, it waits its turn: no change starts inside another.
    const FileNode& folder = parent.isValid() ? *node(parent) : *m_root.node();
    if (m_changing)
        fillLater(folder);
    else
        addRows(folder, kRowsPerBatch);
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    const FileNode* item = node(index);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return MapText::displayName(item->name());
    case SizeTextRole:
        return QString::fromStdString(ByteCountFormatter::fileStyle(item->size()));
    case BarColorRole:
        return barColor(*item);
    case FractionRole:
        return std::clamp(item->fractionOfParent(), 0.0, 1.0);
    case IsSelectedRole:
        // Node indexes repeat from tree to tree, so the trees must match before the indexes mean
        // anything.
        return m_selected && m_selected.tree() == m_root.tree() && m_selected.index() == item->index();
    case IsSystemCriticalRole:
        return TreemapLayout::isCriticalSystemRoot(*item, *m_root.node());
    case IconRole:
        return LargestItemsModel::iconName(*item);
    case IsDirectoryRole:
        return item->isDirectory();
    case NodeRole:
        return QVariant::fromValue(m_root.sibling(item));
    case ContinuesRole: {
        const FileNode* folder = item->parent();
        const int shown = folder ? shownRows(*folder) : 0;
        // True for the last row shown of an unfinished level: row 249 while 250 of 600 are in,
        // then row 499. addRows() reports the change on the row that loses it.
        return shown < (folder ? allRows(*folder) : 0) && rowOf(*item) == shown - 1;
    }
    default:
        return {};
    }
}

// QML delegates bind to these names, so a changed name has to change there too.
QHash<int, QByteArray> FolderTreeModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {SizeTextRole, "sizeText"},
        {BarColorRole, "barColor"},
        {FractionRole, "fraction"},
        {IsSelectedRole, "isSelected"},
        {IsSystemCriticalRole, "isSystemCritical"},
        {IconRole, "icon"},
        {IsDirectoryRole, "isDirectory"},
        {NodeRole, "node"},
        {ContinuesRole, "continues"},
    };
}

} // namespace vostrand
