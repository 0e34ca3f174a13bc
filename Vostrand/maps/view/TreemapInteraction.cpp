/*
 * Connects the base class's mouse callbacks to a treemap and an item menu. Clicks and hover share
 * one hit test, which gives a null node while no treemap is set, and selection and hover then
 * leave as requests to the treemap. Both targets are held as QPointers, so each callback checks
 * its target before using it.
 */
#include "Vostrand/maps/view/TreemapInteraction.h"

#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/maps/view/MapMenu.h"
#include "Vostrand/maps/view/TreemapItem.h"

namespace vostrand {

TreemapInteraction::TreemapInteraction(QQuickItem* parent)
    : ChartInteraction(parent)
{
    setHitTestNode([this](QPointF p) { return nodeAt(p); });
    setOnClick([this](QPointF p) {
        const NodeRef node = nodeAt(p);
        if (!node.isNull())
            select(node);
    });
    setOnSelect([this](const NodeRef& node) { select(node); });
    setOnHover([this](std::optional<QPointF> p) {
        if (m_treemap)
            m_treemap->requestHover(p ? nodeAt(*p) : NodeRef());
    });
    setMenuEntries([this](const NodeRef& node) {
        if (!m_itemMenu)
            return std::vector<CanvasMenuEntry> {};
        // The guarded pointer turns null if this layer is destroyed before the menu entry is used.
        return MapMenu::entries(*m_itemMenu, node, [self = QPointer<TreemapInteraction>(this)](const NodeRef& n) {
            if (!self)
                return;
            // Once this node is the zoom root, selecting it keeps the zoom: selectionDidChange()
            // finds it at the first step.
            if (self->m_treemap)
                self->m_treemap->zoomInto(n);
            self->select(n);
        });
    });
}

void TreemapInteraction::setTreemap(TreemapItem* treemap)
{
    if (m_treemap == treemap)
        return;
    m_treemap = treemap;
    emit treemapChanged();
}

void TreemapInteraction::setItemMenu(ItemMenu* menu)
{
    if (m_itemMenu == menu)
        return;
    m_itemMenu = menu;
    emit itemMenuChanged();
}

NodeRef TreemapInteraction::nodeAt(QPointF point) const
{
    // The layer covers the canvas exactly, so points need no mapping.
    return m_treemap ? m_treemap->nodeAt(point) : NodeRef();
}

void TreemapInteraction::select(const NodeRef& node)
{
    if (m_treemap)
        m_treemap->requestSelection(node);
}

} // namespace vostrand
