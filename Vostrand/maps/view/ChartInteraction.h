#pragma once

#include "Vostrand/core/CanvasMenuEntry.h"
#include "Vostrand/core/ChartMenuModel.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace vostrand {

// The transparent mouse layer over a chart canvas. It knows nothing of charts: its owner hands it functions that
// hit-test a point to a node, react to a click, a selection and hover, and build a node's menu entries. Points are
// in the layer's coordinates, which cover the canvas exactly.
//
// - Left click: onClick. Right click, or left click with Ctrl: the menu flow (no node under the point: nothing; the
//   node is selected first; no entries: no menu; otherwise menuModel() pops up at the point).
// - Pointer entering or moving: onHover(point); leaving: onHover(none).
// - Inactive (another view is shown): the layer takes no buttons and no hover, so events reach the items beneath.
//
// GUI thread only; every function runs on it.
class ChartInteraction : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(vostrand::ChartMenuModel* menuModel READ menuModel CONSTANT)

public:
    using HitTest = std::function<NodeRef(QPointF)>;
    using OnClick = std::function<void(QPointF)>;
    using OnSelect = std::function<void(const NodeRef&)>;
    using OnHover = std::function<void(std::optional<QPointF>)>;
    using MenuEntries = std::function<std::vector<CanvasMenuEntry>(const NodeRef&)>;

    explicit ChartInteraction(QQuickItem* parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    ChartMenuModel* menuModel() { return &m_menu; }

    void setHitTestNode(HitTest f) { m_hitTest = std::move(f); }
    void setOnClick(OnClick f) { m_onClick = std::move(f); }
    void setOnSelect(OnSelect f) { m_onSelect = std::move(f); }
    void setOnHover(OnHover f) { m_onHover = std::move(f); }
    void setMenuEntries(MenuEntries f) { m_menuEntries = std::move(f); }

    // The menu flow at a point, as a right click runs it.
    void presentMenu(QPointF point);

signals:
    void activeChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;

private:
    void applyActive();

    bool m_active = true;
    ChartMenuModel m_menu;
    HitTest m_hitTest;
    OnClick m_onClick;
    OnSelect m_onSelect;
    OnHover m_onHover;
    MenuEntries m_menuEntries;
};

} // namespace vostrand
