/*
 * Holds the window's selection state and announces its changes. Ordinary changes go through
 * select(), which records them in the history, while a new tree comes in by showTree() and then
 * reset(), which replaces the history. The display node is derived: updateDisplayNode() works it
 * out again from the root and the selection when either is replaced. select(), hover() and
 * setFilterText() return early on an equal value, so a view echoing a value back sets off no
 * further signal.
 */
#include "Vostrand/mainwindow/SelectionModel.h"

#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/mainwindow/DisplayNode.h"
#include "Vostrand/settings/AppSettings.h"

#include <QFile>

namespace vostrand {

SelectionModel::SelectionModel(CollectorItems* collectorItems, QObject* parent)
    : QObject(parent)
    , m_collectorItems(collectorItems)
{
    if (m_collectorItems)
        connect(&m_collectorItems->settings(), &AppSettings::collectorItemsChanged, this,
                &SelectionModel::selectedInCollectorChanged);
    // Whether the selected node is in the collector depends on the collector's contents and on the
    // selection, so a change of either announces it.
    connect(this, &SelectionModel::selectedNodeChanged, this, &SelectionModel::selectedInCollectorChanged);
    connect(this, &SelectionModel::selectedNodeChanged, this, &SelectionModel::updateDisplayNode);
}

QVariantList SelectionModel::navStackList() const
{
    QVariantList list;
    for (const NodeRef& node : m_history.stack())
        list.append(QVariant::fromValue(node));
    return list;
}

bool SelectionModel::canNavigateUp() const
{
    return m_selectedNode && !m_selectedNode.parent().isNull();
}

QString SelectionModel::selectionPath() const
{
    if (!m_selectedNode)
        return {};
    // For display only: file names are bytes and may not be UTF-8.
    const std::string path = m_selectedNode->path();
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

bool SelectionModel::isSelectedNodeInCollector() const
{
    if (!m_selectedNode || !m_collectorItems)
        return false;
    return m_collectorItems->contains(QByteArray::fromStdString(m_selectedNode->path()));
}

void SelectionModel::select(const NodeRef& node)
{
    if (node == m_selectedNode)
        return;
    m_selectedNode = node;
    // Directly connected slots run before the history is updated and still read the old back
    // stack; historyChanged then announces the new one.
    emit selectedNodeChanged();
    m_history.recordChange(m_selectedNode);
    emit historyChanged();
}

void SelectionModel::hover(const NodeRef& node)
{
    if (node == m_hoveredNode)
        return;
    m_hoveredNode = node;
    emit hoveredNodeChanged();
}

void SelectionModel::setFilterText(const QString& text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    emit filterTextChanged();
}

void SelectionModel::navigateBack()
{
    // With an empty stack back() returns null, and select() would then clear the selection.
    if (m_history.stack().empty())
        return;
    // After selecting A, B and C the stack is A, B. This pops B, and select(B) uses up the
    // suppression, so C is not pushed and the stack is left with A.
    const NodeRef node = m_history.back();
    if (node == m_selectedNode) {
        // No selection change follows, so nothing would take the suppression: take it here, or the user's next
        // change would go unrecorded.
        m_history.recordChange(node);
        emit historyChanged();
        return;
    }
    select(node);
}

void SelectionModel::navigateUp()
{
    if (canNavigateUp())
        select(m_selectedNode.parent());
}

void SelectionModel::addSelectedNodeToCollector()
{
    if (!m_selectedNode || !m_collectorItems)
        return;
    // Already collected: no second entry and no event; refused folders are reported by the collector items.
    m_collectorItems->add(QByteArray::fromStdString(m_selectedNode->path()), CollectorItems::kSourceToolbar);
}

void SelectionModel::removeSelectedNodeFromCollector()
{
    if (!m_selectedNode || !m_collectorItems)
        return;
    m_collectorItems->remove(QByteArray::fromStdString(m_selectedNode->path()));
}

void SelectionModel::showTree(NodeRef root)
{
    // Until reset() follows, the display node is worked out from the new root and the previous
    // selection.
    m_root = std::move(root);
    updateDisplayNode();
}

void SelectionModel::reset(NodeRef firstSelection)
{
    const bool selectionChanged = !(firstSelection == m_selectedNode);
    // Assigned even when the two compare equal, since equal ids don't prove that both nodes belong
    // to the same tree.
    m_selectedNode = firstSelection;
    m_history.reset(firstSelection);
    // The signal reaches updateDisplayNode() through the constructor's connection; without the
    // signal it has to be called directly.
    if (selectionChanged)
        emit selectedNodeChanged();
    else
        updateDisplayNode();
    emit historyChanged();
}

void SelectionModel::updateDisplayNode()
{
    const NodeRef shown = vostrand::displayNode(m_root, m_selectedNode);
    // Nodes compare by id, so the tree is compared too; otherwise a node of a new tree with the
    // same id would leave the views on the old tree.
    if (shown == m_displayNode && shown.tree() == m_displayNode.tree())
        return;
    m_displayNode = shown;
    emit displayNodeChanged();
}

} // namespace vostrand
