#pragma once

#include "Vostrand/mainwindow/SelectionHistory.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vostrand {

class CollectorItems;

// What the window is looking at: the selected and the hovered node, the filter, the folder the lists and the sunburst
// show, and the back stack of earlier selections.
//
// The one writer of all of it. The maps, the lists, the sidebar and the breadcrumb ask through select() and
// hover() (their request signals end here) and read the result back through bindings; the scan session hands a new
// tree over through reset(). Every selection change, whoever asked, is recorded in the history.
//
// GUI thread only.
class SelectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window's composition creates its selection")

    Q_PROPERTY(vostrand::NodeRef selectedNode READ selectedNode NOTIFY selectedNodeChanged FINAL)
    Q_PROPERTY(vostrand::NodeRef hoveredNode READ hoveredNode NOTIFY hoveredNodeChanged FINAL)
    Q_PROPERTY(QString filterText READ filterText NOTIFY filterTextChanged FINAL)
    // The folder the list, the duplicates pane and the sunburst show.
    Q_PROPERTY(vostrand::NodeRef displayNode READ displayNode NOTIFY displayNodeChanged FINAL)
    Q_PROPERTY(QVariantList navStack READ navStackList NOTIFY historyChanged FINAL)
    Q_PROPERTY(bool suppressNextHistoryPush READ suppressNextHistoryPush NOTIFY historyChanged FINAL)
    Q_PROPERTY(vostrand::NodeRef lastSelection READ lastSelection NOTIFY historyChanged FINAL)
    Q_PROPERTY(bool canNavigateBack READ canNavigateBack NOTIFY historyChanged FINAL)
    Q_PROPERTY(bool canNavigateUp READ canNavigateUp NOTIFY selectedNodeChanged FINAL)
    Q_PROPERTY(QString selectionPath READ selectionPath NOTIFY selectedNodeChanged FINAL)
    Q_PROPERTY(bool isSelectedNodeInCollector READ isSelectedNodeInCollector NOTIFY selectedInCollectorChanged FINAL)

public:
    // Without collector items the selection is never in the collector and the toolbar's add does nothing.
    explicit SelectionModel(CollectorItems* collectorItems, QObject* parent = nullptr);

    NodeRef selectedNode() const { return m_selectedNode; }
    NodeRef hoveredNode() const { return m_hoveredNode; }
    QString filterText() const { return m_filterText; }
    NodeRef displayNode() const { return m_displayNode; }
    const std::vector<NodeRef>& navStack() const { return m_history.stack(); }
    QVariantList navStackList() const;
    bool suppressNextHistoryPush() const { return m_history.suppressNextPush(); }
    NodeRef lastSelection() const { return m_history.lastSelection(); }
    bool canNavigateBack() const { return !m_history.stack().empty(); }
    bool canNavigateUp() const;
    QString selectionPath() const;
    bool isSelectedNodeInCollector() const;

    // The requests every view makes.
    Q_INVOKABLE void select(const vostrand::NodeRef& node);
    Q_INVOKABLE void hover(const vostrand::NodeRef& node);
    Q_INVOKABLE void setFilterText(const QString& text);
    Q_INVOKABLE void navigateBack();
    Q_INVOKABLE void navigateUp();

    // The toolbar's collector button.
    Q_INVOKABLE void addSelectedNodeToCollector();
    Q_INVOKABLE void removeSelectedNodeFromCollector();

    // A new tree, in two steps around the session's rootNodeChanged: the tree to show (the display node follows it
    // before anyone hears of the new root), then its first selection with a fresh history, taken without being
    // recorded.
    void showTree(NodeRef root);
    void reset(NodeRef firstSelection);

signals:
    void selectedNodeChanged();
    void hoveredNodeChanged();
    void filterTextChanged();
    void historyChanged();
    void displayNodeChanged();
    void selectedInCollectorChanged();

private:
    void updateDisplayNode();

    CollectorItems* m_collectorItems = nullptr;
    NodeRef m_root;
    NodeRef m_selectedNode;
    NodeRef m_hoveredNode;
    QString m_filterText;
    NodeRef m_displayNode;
    SelectionHistory m_history;
};

} // namespace vostrand
