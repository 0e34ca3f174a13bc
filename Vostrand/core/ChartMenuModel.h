#pragma once

#include "Vostrand/core/CanvasMenuEntry.h"

#include <QAbstractListModel>
#include <QPointF>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vostrand {

// The rows of the context menu on show, for ChartContextMenu.qml. open() replaces the rows and asks the view to pop
// the menu up at a point; trigger() runs the chosen row's action once. Every row is enabled: nothing validates them.
//
// Each open() is a new opening with its own number. The menu's items carry the opening they were made for, and
// trigger() runs nothing for an earlier one: right-clicks can come faster than the menu replaces its items, and an
// item left from a previous node must never run the row of the same number in the next node's entries.
//
// GUI thread only.
class ChartMenuModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the view that owns the menu")
    Q_PROPERTY(int count READ count NOTIFY entriesChanged)
    Q_PROPERTY(int opening READ opening NOTIFY entriesChanged)

public:
    enum Role { TitleRole = Qt::UserRole + 1, IsSeparatorRole };

    explicit ChartMenuModel(QObject* parent = nullptr);

    int count() const { return static_cast<int>(m_entries.size()); }
    const std::vector<CanvasMenuEntry>& entries() const { return m_entries; }
    // Counts the openings; 0 before the first.
    int opening() const { return m_opening; }

    // Shows `entries` at `point` (in the coordinates of the item that owns the menu); no entries, no menu.
    void open(std::vector<CanvasMenuEntry> entries, QPointF point);

    Q_INVOKABLE QString title(int row) const;
    Q_INVOKABLE bool isSeparator(int row) const;
    // Runs the row's action when `opening` is the current one. Each opening runs at most one action, once: a second
    // trigger does nothing.
    Q_INVOKABLE void trigger(int opening, int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void entriesChanged();
    void popupRequested(QPointF point);

private:
    std::vector<CanvasMenuEntry> m_entries;
    int m_opening = 0;
    bool m_triggered = false;
};

} // namespace vostrand
