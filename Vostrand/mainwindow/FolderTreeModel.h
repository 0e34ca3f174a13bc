#pragma once

#include "Platform/OneShotTimer.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vostrand {

// The sidebar's outline of the shown tree and its header texts. Rows are made on demand: a folder's children exist
// for the view only once it asks for them, so a tree of millions of nodes costs the rows on screen. A new root resets
// the model, so every group starts collapsed.
//
// A level of more than kRowsPerBatch rows (the top level, or a folder the view opens) is handed to the view in
// batches, as the view scrolls: the first when the level is shown, each next one a turn after the view shows the
// level's last row so far (the row says so: its "continues" role) and asks for more (showMoreAfter). The work of a
// frame is then one batch, whatever the level's size, and the view holds the rows it has scrolled past, not the
// level. Until its batch is in, a row has no index.
//
// At the top level of a "/" root the critical system folders are left out while hideSystemRootFolders is on; each
// row's bar takes the palette colour of its top-level folder's position among the rows shown, so hiding folders can
// recolour the others. An item's internal id is made from its node's index in the tree.
//
// GUI thread only.
class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window creates the sidebar's model")
    Q_PROPERTY(vostrand::NodeRef rootNode READ rootNode WRITE setRootNode NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(vostrand::NodeRef selectedNode READ selectedNode WRITE setSelectedNode NOTIFY selectedNodeChanged FINAL)
    Q_PROPERTY(bool hideSystemRootFolders READ hideSystemRootFolders WRITE setHideSystemRootFolders
                   NOTIFY hideSystemRootFoldersChanged FINAL)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged FINAL)
    Q_PROPERTY(bool hasRoot READ hasRoot NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(bool hasOutline READ hasOutline NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(bool showsHideSwitch READ showsHideSwitch NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(QString totalsText READ totalsText NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(QString criticalTooltip READ criticalTooltip CONSTANT FINAL)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        SizeTextRole,
        BarColorRole,
        FractionRole,
        IsSelectedRole,
        IsSystemCriticalRole,
        IconRole,
        IsDirectoryRole,
        NodeRole,
        ContinuesRole,
    };

    static inline const QString kCriticalTooltip = QStringLiteral("Critical system folder \u2014 managed by the system");

    // Rows per batch; a level this size or smaller is shown whole at once. The view takes about 15 microseconds a
    // row to insert them, so a batch stays within a few milliseconds of a frame.
    static constexpr int kRowsPerBatch = 250;

    explicit FolderTreeModel(QObject* parent = nullptr);
    // `timers` schedule the batches after the first.
    explicit FolderTreeModel(platform::OneShotTimerFactory timers, QObject* parent = nullptr);
    ~FolderTreeModel() override;

    NodeRef rootNode() const { return m_root; }
    void setRootNode(const NodeRef& root);
    NodeRef selectedNode() const { return m_selected; }
    void setSelectedNode(const NodeRef& node);
    bool hideSystemRootFolders() const { return m_hide; }
    void setHideSystemRootFolders(bool hide);
    bool dark() const { return m_dark; }
    void setDark(bool dark);

    bool hasRoot() const { return !m_root.isNull(); }
    bool hasOutline() const;
    bool showsHideSwitch() const;
    QString title() const;
    // "<size> · <grouped file count> files"
    QString totalsText() const;

    // The node of a row; null for an invalid index.
    NodeRef nodeAt(const QModelIndex& index) const;
    // The row of a node when it is in the outline (its top-level folder is shown and its batch is in), else an
    // invalid index.
    QModelIndex indexOf(const NodeRef& node) const;
    // Levels with a batch on its way.
    bool isFilling() const { return !m_filling.empty(); }
    QColor barColor(const FileNode& node) const;

    // A click on a row: the window's selection becomes its node (the row's "node" role).
    Q_INVOKABLE void select(const vostrand::NodeRef& node);
    // The view shows `node`'s row: when it is the last row of its level so far and the level has more, the next
    // batch follows in a turn of the event loop (not inside the view's own layout).
    Q_INVOKABLE void showMoreAfter(const vostrand::NodeRef& node);
    QString criticalTooltip() const { return kCriticalTooltip; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void rootNodeChanged();
    void selectedNodeChanged();
    void hideSystemRootFoldersChanged();
    void darkChanged();
    // A row was clicked.
    void selectRequested(const vostrand::NodeRef& node);

private:
    const FileNode* node(const QModelIndex& index) const;
    std::vector<std::uint32_t> visibleFor(bool hide) const;
    int topLevelRow(std::uint32_t nodeIndex) const;
    // The top level's rows, and the node of one (also of a row whose batch is not in yet).
    int topLevelCount() const;
    std::uint32_t topLevelNode(int row) const;
    int rowOf(const FileNode& node) const;
    void recolour();
    // Rows of a level the view has now: of the root's children when `folder` is the root.
    int shownRows(const FileNode& folder) const;
    int allRows(const FileNode& folder) const;
    // Hands up to `count` more of `folder`'s rows to the view; false when its own row is gone.
    bool addRows(const FileNode& folder, int count);
    void fillLater(const FileNode& folder);
    void fillNext();
    void fillNow(const FileNode& folder);
    QModelIndex levelIndex(const FileNode& folder) const;

    NodeRef m_root;
    NodeRef m_selected;
    bool m_hide = true;
    bool m_dark = true;
    // The top level of a "/" root, less the folders it leaves out: node indexes, ascending (children are one arena
    // run). Any other root shows all its children, a row being its child's position: a level of half a million
    // costs no list of them, and the hide switch does not touch it.
    bool m_listsTopLevel = false;
    std::vector<std::uint32_t> m_visible;
    // Folders whose rows the view has asked for: the only rows a recolouring must tell it about.
    mutable std::unordered_set<std::uint32_t> m_openedParents;
    // Rows handed over so far, per level of more than one batch (the root's entry is the top level).
    std::unordered_map<std::uint32_t, int> m_shown;
    std::deque<std::uint32_t> m_filling; // levels with a batch to come, oldest first
    bool m_changing = false; // rows are coming, going or being reset
    platform::OneShotTimerFactory m_timers;
    std::unique_ptr<platform::OneShotTimer> m_fillTimer;
};

} // namespace vostrand
