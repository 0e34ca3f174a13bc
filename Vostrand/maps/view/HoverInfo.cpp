/*
 * Gathers the texts of a hover card from a node into a plain value that can be compared and handed
 * to QML. describe() fills the rows in display order, and rows() only repackages them as maps.
 */
#include "Vostrand/maps/view/HoverInfo.h"

#include "Vostrand/maps/view/MapText.h"

#include <QVariantMap>

namespace vostrand {

HoverInfo HoverInfo::describe(const NodeRef& ref, const std::optional<QString>& modified)
{
    HoverInfo info;
    const FileNode* node = ref.node();
    // A null ref gives the default, invalid info with no rows and an empty key.
    if (!node)
        return info;
    info.m_valid = true;
    // The key comes from the id alone, so a date that arrives later adds a row without changing
    // the key.
    info.m_key = QString::number(node->id());
    info.m_name = MapText::displayName(node->name());
    if (const FileNode* parent = node->parent())
        info.m_location = MapText::displayName(parent->path());
    info.m_rows.push_back({QStringLiteral("Size"), MapText::sizeText(node->size())});
    info.m_rows.push_back({QStringLiteral("% of parent"), MapText::percentString(node->fractionOfParent())});
    if (node->isDirectory()) {
        info.m_rows.push_back({QStringLiteral("Files"), MapText::formatCount(node->fileCount())});
        info.m_rows.push_back({QStringLiteral("Folders"), MapText::formatCount(node->directoryCount())});
    }
    if (modified)
        info.m_rows.push_back({QStringLiteral("Modified"), *modified});
    return info;
}

QVariantList HoverInfo::rows() const
{
    QVariantList list;
    for (const Row& row : m_rows)
        list.append(QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value}});
    return list;
}

} // namespace vostrand
