#include "Vostrand/maps/view/TreemapItem.h"

#include "Vostrand/core/ThemeColor.h"
#include "Vostrand/maps/TreemapLayout.h"

#include <QPainter>

namespace vostrand {

namespace {

constexpr int kIndexLevels = MapNodeIndex::kDefaultLevels;

} // namespace

TreemapItem::TreemapItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , m_runner(threadPoolTaskRunner())
    , m_accent(ThemeColor::vostrandCyan().resolved(false))
{
    setOpaquePainting(false);
}

void TreemapItem::setTaskRunner(std::shared_ptr<TaskRunner> runner)
{
    m_runner = runner ? std::move(runner) : threadPoolTaskRunner();
}

void TreemapItem::setScanRoot(const NodeRef& root)
{
    if (root == m_scanRoot && root.tree() == m_scanRoot.tree())
        return;
    const bool idChanged = root.id() != m_scanRoot.id() || root.isNull() != m_scanRoot.isNull();
    m_scanRoot = root;
    refreshAncestors();
    emit scanRootChanged();
    if (idChanged && m_onScreen) {
        // The change itself, then the root's start-up: the second request overtakes the first.
        rebuildLayout();
        rebuildLayout();
    }
    update();
}

void TreemapItem::setSelectedNode(const NodeRef& node)
{
    if (node == m_selected)
        return;
    m_selected = node;
    refreshAncestors();
    emit selectedNodeChanged();
    if (m_onScreen)
        rebuildLayout();
    update();
}

void TreemapItem::setHoveredNode(const NodeRef& node)
{
    if (node == m_hovered)
        return;
    m_hovered = node;
    emit hoveredNodeChanged();
    update();
}

void TreemapItem::setFilterText(const QString& text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    emit filterTextChanged();
    update();
}

void TreemapItem::setColorMode(ColorMode mode)
{
    if (mode == m_colorMode)
        return;
    m_colorMode = mode;
    emit colorModeChanged();
    update();
}

void TreemapItem::setLastScanSkipped(qint64 count)
{
    if (count == m_lastScanSkipped)
        return;
    m_lastScanSkipped = count;
    emit lastScanSkippedChanged();
    update();
}

void TreemapItem::setHasFullDiskAccess(bool granted)
{
    if (granted == m_hasFullDiskAccess)
        return;
    m_hasFullDiskAccess = granted;
    emit hasFullDiskAccessChanged();
    update();
}

void TreemapItem::setHideSystemRootFolders(bool hide)
{
    if (hide == m_hideSystem)
        return;
    m_hideSystem = hide;
    emit hideSystemRootFoldersChanged();
    if (m_onScreen)
        rebuildLayout();
}

void TreemapItem::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    update();
}

void TreemapItem::setAccentColor(const QColor& color)
{
    if (color == m_accent)
        return;
    m_accent = color;
    emit accentColorChanged();
    update();
}

void TreemapItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    m_onScreen = true;
    rebuildLayout();
}

void TreemapItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (m_onScreen && newGeometry.size() != oldGeometry.size())
        rebuildLayout();
}

NodeRef TreemapItem::focusedSelection() const
{
    if (m_selected.isNull() || m_scanRoot.isNull() || m_selected.tree() != m_scanRoot.tree())
        return {};
    return m_selected;
}

void TreemapItem::refreshAncestors()
{
    m_selectedAncestors.clear();
    const NodeRef selected = focusedSelection();
    if (selected.isNull())
        return;
    const FileNode::Id rootId = m_scanRoot.id();
    for (const FileNode* n = selected->parent(); n; n = n->parent()) {
        m_selectedAncestors.insert(n->id());
        if (n->id() == rootId)
            break;
    }
}

void TreemapItem::updateLayingOut(bool before)
{
    if (before != m_gate.isLayingOut())
        emit isLayingOutChanged();
}

void TreemapItem::rebuildLayout()
{
    const bool wasLayingOut = m_gate.isLayingOut();
    const double width = this->width();
    const double height = this->height();
    if (m_scanRoot.isNull() || !(width > 0) || !(height > 0)) {
        m_gate.clear();
        setTiles({}, {}, {});
        updateLayingOut(wasLayingOut);
        return;
    }
    const NodeRef selected = focusedSelection();
    const LayoutKey key{m_scanRoot.id(), width, height,
                        selected.isNull() ? std::nullopt : std::optional(selected.id()), m_hideSystem};
    const auto generation = m_gate.request(key);
    updateLayingOut(wasLayingOut);
    if (!generation)
        return;

    TreemapLayout::Options options;
    options.selectedPath = selectedPathIds(selected.node(), *m_scanRoot.node());
    options.hideSystemRoots = m_hideSystem;
    const NodeRef root = m_scanRoot;
    const MapRect rect{0, 0, width, height};
    m_runner->start(this, [this, root, selected, rect, options = std::move(options), key, g = *generation]() {
        LayoutResult result{root.tree(), TreemapLayout::layout(*root.node(), rect, options),
                            MapNodeIndex(*root.node(), kIndexLevels, selected.node())};
        return TaskRunner::Apply([this, g, key, result = std::move(result)]() mutable {
            apply(g, key, std::move(result));
        });
    });
}

void TreemapItem::apply(MapLayoutGate<LayoutKey>::Generation generation, const LayoutKey& key, LayoutResult result)
{
    if (!m_gate.apply(generation, key))
        return;
    setTiles(std::move(result.tiles), result.index, std::move(result.tree));
    emit isLayingOutChanged();
}

void TreemapItem::setTiles(std::vector<TileRect> tiles, MapNodeIndex index, FileTreePtr tree)
{
    const bool had = !m_tiles.empty();
    m_tiles = std::move(tiles);
    m_index = index;
    m_appliedTree = std::move(tree);
    if (had || !m_tiles.empty())
        emit tilesChanged();
    update();
}

const TileRect* TreemapItem::tileAt(QPointF point) const
{
    return TreemapLayout::tileAt(m_tiles, MapPoint{point.x(), point.y()});
}

NodeRef TreemapItem::nodeAt(QPointF point) const
{
    const FileNode* node = TreemapLayout::nodeAt(m_tiles, MapPoint{point.x(), point.y()}, m_index);
    return NodeRef(node ? m_appliedTree : FileTreePtr{}, node);
}

void TreemapItem::paint(QPainter* painter)
{
    const NodeRef selected = focusedSelection();
    TreemapScene scene;
    scene.size = size();
    scene.tiles = m_tiles;
    scene.index = &m_index;
    scene.scanRootId = m_scanRoot.id();
    scene.totalSize = m_scanRoot.isNull() ? 0 : m_scanRoot->size();
    if (!m_hovered.isNull())
        scene.hoveredId = m_hovered.id();
    // The applied index may still be of an earlier tree: only its own nodes can be focused in it.
    scene.selected = !selected.isNull() && selected.tree() == m_appliedTree ? selected.node() : nullptr;
    scene.selectedAncestors = &m_selectedAncestors;
    scene.filter = m_filter;
    scene.colorMode = m_colorMode;
    scene.scheme = m_dark ? ColorScheme::dark : ColorScheme::light;
    scene.accent = m_accent;
    scene.lastScanSkipped = m_lastScanSkipped;
    scene.hasFullDiskAccess = m_hasFullDiskAccess;
    m_painter.paint(*painter, scene);
}

} // namespace vostrand
