#include "Vostrand/maps/view/MapItem.h"

#include "Vostrand/core/ThemeColor.h"

namespace vostrand {

MapItem::MapItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_runner(threadPoolTaskRunner())
    , m_accent(ThemeColor::vostrandCyan().resolved(false))
{
    setOpaquePainting(false);
}

void MapItem::setTaskRunner(std::shared_ptr<TaskRunner> runner)
{
    m_runner = runner ? std::move(runner) : threadPoolTaskRunner();
}

void MapItem::setSelectedNode(const NodeRef& node)
{
    if (node == m_selected)
        return;
    m_selected = node;
    emit selectedNodeChanged();
    selectionDidChange();
    update();
}

void MapItem::setHoveredNode(const NodeRef& node)
{
    if (node == m_hovered)
        return;
    m_hovered = node;
    emit hoveredNodeChanged();
    update();
}

void MapItem::setFilterText(const QString& text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    emit filterTextChanged();
    update();
}

void MapItem::setColorMode(ColorMode mode)
{
    if (mode == m_colorMode)
        return;
    m_colorMode = mode;
    emit colorModeChanged();
    update();
}

void MapItem::setLastScanSkipped(qint64 count)
{
    if (count == m_lastScanSkipped)
        return;
    m_lastScanSkipped = count;
    emit lastScanSkippedChanged();
    update();
}

void MapItem::setHasFullDiskAccess(bool granted)
{
    if (granted == m_hasFullDiskAccess)
        return;
    m_hasFullDiskAccess = granted;
    emit hasFullDiskAccessChanged();
    update();
}

void MapItem::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    update();
}

void MapItem::setAccentColor(const QColor& color)
{
    if (color == m_accent)
        return;
    m_accent = color;
    emit accentColorChanged();
    update();
}

bool MapItem::replaceRoot(NodeRef& slot, const NodeRef& root)
{
    if (root == slot && root.tree() == slot.tree())
        return false;
    const bool idChanged = root.id() != slot.id() || root.isNull() != slot.isNull();
    slot = root;
    if (idChanged && m_onScreen) {
        relayout();
        relayout();
    }
    update();
    return true;
}

void MapItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    m_onScreen = true;
    relayout();
}

void MapItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (m_onScreen && newGeometry.size() != oldGeometry.size())
        relayout();
}

} // namespace vostrand
