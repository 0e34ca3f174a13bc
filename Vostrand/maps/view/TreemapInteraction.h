#pragma once

#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/maps/view/ChartInteraction.h"
#include "Vostrand/maps/view/TreemapItem.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

// The treemap's mouse layer: a click on a tile selects its node (never clears the selection; "Other" tiles,
// unindexed tiles and empty canvas do nothing), hover sets the treemap's hovered node on every report (none when
// the pointer leaves), and a node's context menu is the maps' shared menu. Selecting and hovering are the treemap's
// requests to its owner (MapItem::selectRequested, hoverRequested); the treemap shows what the owner makes of them.
//
// GUI thread only.
class TreemapInteraction : public ChartInteraction {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vostrand::TreemapItem* treemap READ treemap WRITE setTreemap NOTIFY treemapChanged)
    Q_PROPERTY(vostrand::ItemMenu* itemMenu READ itemMenu WRITE setItemMenu NOTIFY itemMenuChanged)

public:
    explicit TreemapInteraction(QQuickItem* parent = nullptr);

    TreemapItem* treemap() const { return m_treemap; }
    void setTreemap(TreemapItem* treemap);
    ItemMenu* itemMenu() const { return m_itemMenu; }
    void setItemMenu(ItemMenu* menu);

signals:
    void treemapChanged();
    void itemMenuChanged();

private:
    NodeRef nodeAt(QPointF point) const;
    void select(const NodeRef& node);

    QPointer<TreemapItem> m_treemap;
    QPointer<ItemMenu> m_itemMenu;
};

} // namespace vostrand
