/*
 * Routes mouse and hover events on an item to functions its owner has set, while the item is
 * active. A press becomes either a plain click or the menu flow in presentMenu(), which goes from
 * hit test to selection to menu. A function that was not set just leaves its step out, except that
 * without a hit test or entries the menu flow ends there.
 */
#include "Vostrand/maps/view/ChartInteraction.h"

#include <QMouseEvent>

namespace vostrand {

ChartInteraction::ChartInteraction(QQuickItem* parent)
    : QQuickItem(parent)
{
    applyActive();
}

void ChartInteraction::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    applyActive();
    emit activeChanged();
}

void ChartInteraction::applyActive()
{
    setAcceptedMouseButtons(m_active ? Qt::LeftButton | Qt::RightButton : Qt::NoButton);
    setAcceptHoverEvents(m_active);
}

void ChartInteraction::presentMenu(QPointF point)
{
    if (!m_hitTest)
        return;
    const NodeRef node = m_hitTest(point);
    if (node.isNull())
        return;
    // Selecting comes before the entries are built, so m_menuEntries runs with the selection
    // already made.
    if (m_onSelect)
        m_onSelect(node);
    if (!m_menuEntries)
        return;
    m_menu.open(m_menuEntries(node), point);
}

void ChartInteraction::mousePressEvent(QMouseEvent* event)
{
    if (!m_active) {
        // An ignored press goes on to the items beneath.
        event->ignore();
        return;
    }
    event->accept();
    const QPointF point = event->position();
    if (event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier))) {
        presentMenu(point);
    } else if (event->button() == Qt::LeftButton && m_onClick) {
        m_onClick(point);
    }
}

void ChartInteraction::hoverEnterEvent(QHoverEvent* event)
{
    if (m_active && m_onHover)
        m_onHover(event->position());
}

void ChartInteraction::hoverMoveEvent(QHoverEvent* event)
{
    if (m_active && m_onHover)
        m_onHover(event->position());
}

void ChartInteraction::hoverLeaveEvent(QHoverEvent*)
{
    if (m_active && m_onHover)
        m_onHover(std::nullopt);
}

} // namespace vostrand
