#pragma once

#include "Vostrand/cleanup/BackgroundRunner.h"
#include "Vostrand/cleanup/LargestItemsRows.h"
#include "Vostrand/core/ChartMenuModel.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace vostrand {

class ItemMenu;

// The largest-items table of one node: its rows (children, or with a filter every matching item below it), sorted by
// the header's comparators, with the cells of each row. Rows are derived on the thread pool whenever the root, the
// filter or the sort order changes, and applied only while that request is still the latest (trees are immutable,
// so these are the rows every redraw would derive). Modification dates are read on the thread pool once per node.
//
// The highlighted row is the table's own; picking a row asks the main window to select its node
// (selectRequested), unless it is the selection already. The highlight clears when the root or the filter changes.
//
// GUI thread only.
class LargestItemsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window creates the table's model")
    Q_PROPERTY(vostrand::NodeRef rootNode READ rootNode WRITE setRootNode NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged FINAL)
    Q_PROPERTY(vostrand::NodeRef selectedNode READ selectedNode WRITE setSelectedNode NOTIFY selectedNodeChanged FINAL)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged FINAL)
    Q_PROPERTY(int highlightedRow READ highlightedRow NOTIFY highlightChanged FINAL)
    Q_PROPERTY(int sortColumn READ sortColumn NOTIFY sortChanged FINAL)
    Q_PROPERTY(bool sortReverse READ sortReverse NOTIFY sortChanged FINAL)
    Q_PROPERTY(bool isDeriving READ isDeriving NOTIFY derivingChanged FINAL)
    Q_PROPERTY(vostrand::ChartMenuModel* menuModel READ menuModel CONSTANT FINAL)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        FolderRole,
        SizeTextRole,
        TypeRole,
        KindRole,
        KindColorRole,
        IconRole,
        IconColorRole,
        ModifiedRole,
        IsDirectoryRole,
    };
    // Header columns; only name and size sort.
    enum Column { NameColumn = 0, SizeColumn = 1 };

    static constexpr QStringView kDash {u"\u2014"};

    struct Dependencies {
        const ItemMenu& menu;
        QByteArray home;
        BackgroundRunner derive = userInitiatedRunner();
        BackgroundRunner readDates = lowPriorityRunner();
    };

    explicit LargestItemsModel(Dependencies dependencies, QObject* parent = nullptr);
    ~LargestItemsModel() override;

    NodeRef rootNode() const { return m_root; }
    void setRootNode(const NodeRef& node);
    QString filterText() const { return m_filter; }
    void setFilterText(const QString& text);
    NodeRef selectedNode() const { return m_selected; }
    void setSelectedNode(const NodeRef& node);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    int highlightedRow() const;
    int sortColumn() const;
    bool sortReverse() const;
    bool isDeriving() const { return m_isDeriving; }
    ChartMenuModel* menuModel() { return &m_menu; }

    NodeRef rowNode(int row) const;

    // A click on the header of Name or Size: that key orders the rows first (the same key again turns its
    // direction; a new key starts largest first for size, A to Z for name); earlier keys stay behind it.
    Q_INVOKABLE void sortBy(int column);
    // The user picked a row (mouse or keyboard).
    Q_INVOKABLE void selectRow(int row);
    // Double click or Return: a folder becomes the selection, a file is previewed.
    Q_INVOKABLE void activate(int row);
    // A double click acts only on the row its first click picked. When that click opened a folder, the rows have
    // changed under the pointer and nothing more happens.
    Q_INVOKABLE void activateDoubleClicked(int row);
    // Space: the preview of the highlighted row opens, or closes.
    Q_INVOKABLE void togglePreview();
    // Secondary click: the row's menu at the point; none for a click beside the rows.
    Q_INVOKABLE void openMenu(int row, qreal x, qreal y);

    // Cell texts, also for tests.
    static QString typeLabel(const FileNode& node);
    static QString kindLabel(const FileNode& node);
    // The symbol file (in icons/) and its colour; a folder gives the folder symbol in the accent colour.
    static QString iconName(const FileNode& node);
    static QColor iconColor(const FileNode& node, bool dark);
    static QColor kindColor(const FileNode& node, bool dark);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void rootNodeChanged();
    void filterTextChanged();
    void selectedNodeChanged();
    void darkChanged();
    void highlightChanged();
    void sortChanged();
    void derivingChanged();
    void selectRequested(const vostrand::NodeRef& node);
    // New rows were applied (tests and the benchmark wait for it).
    void rowsApplied();

private:
    void derive();
    void applyRows(quint64 generation, std::vector<const FileNode*> rows);
    void clearHighlight();
    QString modifiedText(const FileNode& node) const;
    QString folderText(const FileNode& node) const;
    QByteArray pathOf(const FileNode& node) const;

    const ItemMenu& m_itemMenu;
    QByteArray m_home;
    BackgroundRunner m_deriveRunner;
    BackgroundRunner m_datesRunner;
    ChartMenuModel m_menu;

    NodeRef m_root;
    QString m_filter;
    NodeRef m_selected;
    bool m_dark = false;
    std::vector<LargestItemsSort> m_sort {{LargestItemsSort::Key::size, true}};

    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_isDeriving = false;
    // The tree the rows point into, kept alive with them.
    FileTreePtr m_rowsTree;
    std::vector<const FileNode*> m_rows;
    std::optional<FileNode::Id> m_highlighted;

    // Modification dates by node id ("—" when unreadable), and the ids being read.
    mutable QHash<FileNode::Id, QString> m_dates;
    mutable QSet<FileNode::Id> m_datesPending;
};

} // namespace vostrand
