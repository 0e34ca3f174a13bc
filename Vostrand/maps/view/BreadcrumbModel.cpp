/*
 * Turns a root node and a selected node into the chain of segments a breadcrumb shows, and turns
 * clicks into request signals. Setting either node rebuilds m_path, which both segments() and
 * navigate() read, so a position in the segment list is also the index to navigate to. The setters
 * drop an unchanged value and store a changed one before they signal, so a receiver reads the new
 * state. Going back or up changes nothing here: a request is emitted, and the path moves when a
 * node is set again.
 */
#include "Vostrand/maps/view/BreadcrumbModel.h"

#include "Vostrand/maps/view/BreadcrumbFit.h"
#include "Vostrand/maps/view/MapMenu.h"

#include <QVariantMap>

#include <algorithm>

namespace vostrand {

BreadcrumbModel::BreadcrumbModel(QObject* parent)
    : QObject(parent)
{
}

// Climbs from the selection through parent() until the root's id turns up, then reverses. With C
// in B in root R, the loop collects C, B, R and the result is R, B, C.
std::optional<std::vector<NodeRef>> BreadcrumbModel::buildPath(const NodeRef& root, const NodeRef& selected)
{
    if (root.isNull())
        return std::nullopt;
    if (selected.isNull())
        return std::vector<NodeRef> {root};
    std::vector<NodeRef> path;
    for (NodeRef current = selected; !current.isNull(); current = current.parent()) {
        path.push_back(current);
        if (current.id() == root.id())
            break;
    }
    std::reverse(path.begin(), path.end());
    // The climb ran out of parents without meeting the root. The path holds at least the selection
    // here, so front() has an element to read.
    if (path.front().id() != root.id())
        path.insert(path.begin(), root);
    return path;
}

void BreadcrumbModel::setRootNode(const NodeRef& node)
{
    if (m_root == node)
        return;
    m_root = node;
    rebuild();
}

void BreadcrumbModel::setSelectedNode(const NodeRef& node)
{
    if (m_selected == node)
        return;
    m_selected = node;
    rebuild();
}

void BreadcrumbModel::rebuild()
{
    m_path = buildPath(m_root, m_selected);
    // Emitted even if the path comes out the same, because rootNode and selectedNode notify
    // through this signal too.
    emit pathChanged();
}

void BreadcrumbModel::setScanning(bool scanning)
{
    if (m_scanning == scanning)
        return;
    m_scanning = scanning;
    emit scanningChanged();
}

void BreadcrumbModel::setCanGoBack(bool can)
{
    if (m_canGoBack == can)
        return;
    m_canGoBack = can;
    emit canGoBackChanged();
}

void BreadcrumbModel::setCanGoUp(bool can)
{
    if (m_canGoUp == can)
        return;
    m_canGoUp = can;
    emit canGoUpChanged();
}

QVariantList BreadcrumbModel::segments() const
{
    QVariantList list;
    if (!m_path)
        return list;
    for (std::size_t i = 0; i < m_path->size(); ++i) {
        list.append(QVariantMap {{QStringLiteral("name"), MapMenu::nodeName((*m_path)[i])},
                                 {QStringLiteral("isLast"), i + 1 == m_path->size()}});
    }
    return list;
}

QString BreadcrumbModel::backTooltip() const
{
    return m_canGoBack ? QStringLiteral("Back (Ctrl+[)") : QStringLiteral("Back");
}

QString BreadcrumbModel::upTooltip() const
{
    return m_canGoUp ? QStringLiteral("Up to parent (Ctrl+Up)") : QStringLiteral("Up to parent");
}

QList<qreal> BreadcrumbModel::segmentWidths(const QList<qreal>& natural, qreal separatorWidth, qreal available,
                                            qreal leastWidth) const
{
    const std::vector<double> widths = BreadcrumbFit::segmentWidths({natural.begin(), natural.end()}, separatorWidth,
                                                                    available, leastWidth);
    return {widths.begin(), widths.end()};
}

void BreadcrumbModel::navigate(int index)
{
    // The last segment is the selection itself, so it is refused: a path of three accepts 0 and 1.
    if (!m_path || index < 0 || index + 1 >= static_cast<int>(m_path->size()))
        return;
    // A copy: the selection this asks for rebuilds the path, and with it the element, while receivers still run.
    const NodeRef node = (*m_path)[static_cast<std::size_t>(index)];
    emit navigateRequested(node);
}

void BreadcrumbModel::goBack()
{
    if (m_canGoBack)
        emit backRequested();
}

void BreadcrumbModel::goUp()
{
    if (m_canGoUp)
        emit upRequested();
}

} // namespace vostrand
