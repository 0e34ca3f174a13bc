/*
 * Keeps a hover card's contents in step with the hovered node and with modification dates that
 * arrive later. setNode() requests the date and refreshes at once, so the card first shows what is
 * known; the cache's dateRead signal then refreshes it again. refresh() is the one place that
 * replaces m_info. The colours depend on m_dark alone.
 */
#include "Vostrand/maps/view/HoverInfoModel.h"

#include "Vostrand/maps/view/MapColors.h"

namespace vostrand {

using namespace MapColors;

HoverInfoModel::HoverInfoModel(QObject* parent)
    : QObject(parent)
{
    setDateCache(new ModifiedDateCache(threadPoolTaskRunner(), this));
}

void HoverInfoModel::setDateCache(ModifiedDateCache* cache)
{
    // Without this, the earlier cache would go on refreshing the card.
    if (m_dates)
        disconnect(m_dates, nullptr, this, nullptr);
    m_dates = cache;
    connect(m_dates, &ModifiedDateCache::dateRead, this, [this](quint64 id) {
        // A date may arrive after the mouse has moved on; one for another node is ignored.
        if (m_node.id() == id && !m_node.isNull())
            refresh();
    });
    refresh();
}

void HoverInfoModel::setNode(const NodeRef& node)
{
    if (node == m_node)
        return;
    m_node = node;
    emit nodeChanged();
    if (!m_node.isNull())
        m_dates->request(m_node.id(), m_node->path());
    refresh();
}

void HoverInfoModel::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
}

void HoverInfoModel::refresh()
{
    std::optional<QString> modified;
    if (!m_node.isNull()) {
        if (const auto date = m_dates->date(m_node.id()))
            modified = ModifiedDateCache::format(*date);
    }
    HoverInfo info = HoverInfo::describe(m_node, modified);
    // Equal contents raise no signal, so a refresh that brings nothing new leaves the card alone.
    if (info == m_info)
        return;
    m_info = std::move(info);
    emit infoChanged();
}

QColor HoverInfoModel::background() const
{
    return m_dark ? grey(0.102) : white(0.94);
}

QColor HoverInfoModel::border() const
{
    return m_dark ? grey(0.149) : grey(0.831);
}

QColor HoverInfoModel::shadow() const
{
    return m_dark ? black(0.5) : black(0.15);
}

QColor HoverInfoModel::primaryText() const
{
    return m_dark ? grey(0.961) : grey(0.098);
}

QColor HoverInfoModel::secondaryText() const
{
    return m_dark ? grey(0.6) : grey(0.4);
}

} // namespace vostrand
