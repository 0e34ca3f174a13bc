/*
 * Holds the rows of one context menu at a time and offers them to QML as a list model and through
 * lookups by row. open() swaps the rows under a new opening number and then asks for the popup;
 * trigger() checks that number before it runs an action.
 */
#include "Vostrand/core/ChartMenuModel.h"

namespace vostrand {

ChartMenuModel::ChartMenuModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void ChartMenuModel::open(std::vector<CanvasMenuEntry> entries, QPointF point)
{
    if (entries.empty())
        return;
    beginResetModel();
    m_entries = std::move(entries);
    // Changed inside the reset, so a view that reloads when it ends already reads the new number.
    ++m_opening;
    m_triggered = false;
    endResetModel();
    emit entriesChanged();
    emit popupRequested(point);
}

QString ChartMenuModel::title(int row) const
{
    return row >= 0 && row < count() ? m_entries[row].title : QString();
}

bool ChartMenuModel::isSeparator(int row) const
{
    return row >= 0 && row < count() && m_entries[row].isSeparator;
}

void ChartMenuModel::trigger(int opening, int row)
{
    if (opening != m_opening || m_triggered || row < 0 || row >= count() || m_entries[row].isSeparator || !m_entries[row].action)
        return;
    // Set before the action runs, so a nested trigger() does nothing. If the action calls open(),
    // the flag is cleared for the new menu.
    m_triggered = true;
    // A copy: the action may open another menu and replace the rows while it runs.
    const std::function<void()> action = m_entries[row].action;
    action();
}

int ChartMenuModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ChartMenuModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const CanvasMenuEntry& entry = m_entries[index.row()];
    switch (role) {
    case TitleRole:
    case Qt::DisplayRole:
        return entry.title;
    case IsSeparatorRole:
        return entry.isSeparator;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChartMenuModel::roleNames() const
{
    return {{TitleRole, "title"}, {IsSeparatorRole, "isSeparator"}};
}

} // namespace vostrand
