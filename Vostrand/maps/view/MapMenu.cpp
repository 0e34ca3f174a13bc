/*
 * Builds a node's context menu by passing the shared item menu its path, decoded name and, where
 * it applies, a zoom action.
 */
#include "Vostrand/maps/view/MapMenu.h"

#include "Vostrand/core/ItemMenu.h"

namespace vostrand::MapMenu {

QString nodeName(const NodeRef& node)
{
    if (node.isNull())
        return {};
    const std::string_view name = node->name();
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

std::vector<CanvasMenuEntry> entries(const ItemMenu& menu, const NodeRef& node,
                                     std::function<void(const NodeRef&)> select)
{
    if (node.isNull())
        return {};
    // Stays empty for files, childless folders or a missing callback; otherwise it keeps its own
    // copy of the node.
    std::function<void()> zoom;
    if (node->isDirectory() && !node->children().empty() && select)
        zoom = [select = std::move(select), node] { select(node); };
    return menu.entries(QByteArray::fromStdString(node->path()), nodeName(node), std::move(zoom));
}

} // namespace vostrand::MapMenu
