/*
 * Turns changes of root, zoom, selection and settings into layout runs, and their results into
 * tiles to hit-test and paint. relayout() puts a key through the gate and starts a task; apply()
 * asks the gate again, and setTiles() then swaps tiles, index and tree together, so that ids are
 * resolved against the tree the tiles came from. The zoom is settled before the ancestors are
 * refreshed, because their walk ends at the layout root.
 */
#include "Vostrand/maps/view/TreemapItem.h"

#include "Vostrand/maps/TreemapLayout.h"

#include <QPainter>

namespace vostrand {

namespace {

constexpr int kIndexLevels = MapNodeIndex::kDefaultLevels;

} // namespace

// The tile list starts as an empty vector, not a null pointer, because hasTiles(), tiles() and the
// hit tests dereference it unchecked.
TreemapItem::TreemapItem(QQuickItem* parent)
    : MapItem(parent)
    , m_tiles(std::make_shared<const std::vector<TileRect>>())
    , m_painter(std::make_shared<TreemapPainter>())
{
}

void TreemapItem::setScanRoot(const NodeRef& root)
{
    // The zoom folder belongs to the old tree, so it is dropped before the new root is stored. The
    // same id in the same tree keeps the zoom.
    if (m_scanRoot.id() != root.id() || m_scanRoot.tree() != root.tree())
        setZoomRoot({});
    if (!replaceRoot(m_scanRoot, root))
        return;
    refreshAncestors();
    emit scanRootChanged();
}

void TreemapItem::zoomInto(const NodeRef& folder)
{
    if (folder.isNull() || !folder->isDirectory() || folder.tree() != m_scanRoot.tree() || folder == m_zoomRoot)
        return;
    // Zooming to the scan root is stored as no zoom, so layoutRoot() falls back to the scan root
    // and zoomRoot() reports null.
    setZoomRoot(folder.id() == m_scanRoot.id() ? NodeRef() : folder);
    refreshAncestors();
    if (isOnScreen())
        relayout();
}

void TreemapItem::setZoomRoot(const NodeRef& folder)
{
    if (m_zoomRoot == folder)
        return;
    m_zoomRoot = folder;
    emit zoomRootChanged();
}

void TreemapItem::selectionDidChange()
{
    if (!m_zoomRoot.isNull()) {
        // Walks up from the selection looking for the zoomed folder. Without a usable selection
        // the walk ends at null at once, which drops the zoom too.
        const NodeRef selected = focusedSelection();
        const FileNode* n = selected.isNull() ? nullptr : selected.node();
        while (n && n->id() != m_zoomRoot.id())
            n = n->parent();
        if (!n)
            setZoomRoot({});
    }
    refreshAncestors();
    if (isOnScreen())
        relayout();
}

void TreemapItem::setHideSystemRootFolders(bool hide)
{
    if (hide == m_hideSystem)
        return;
    m_hideSystem = hide;
    emit hideSystemRootFoldersChanged();
    if (isOnScreen())
        relayout();
}

NodeRef TreemapItem::focusedSelection() const
{
    const NodeRef selected = selectedNode();
    if (selected.isNull() || m_scanRoot.isNull() || selected.tree() != m_scanRoot.tree())
        return {};
    return selected;
}

void TreemapItem::refreshAncestors()
{
    m_selectedAncestors.clear();
    const NodeRef selected = focusedSelection();
    if (selected.isNull())
        return;
    // The layout root is included and ends the walk: with root A and selection A/B/C, the set
    // holds B and A.
    const FileNode::Id rootId = layoutRoot().id();
    for (const FileNode* n = selected->parent(); n; n = n->parent()) {
        m_selectedAncestors.insert(n->id());
        if (n->id() == rootId)
            break;
    }
}

// `before` is the gate's state read before the caller touched it, so the signal goes out on a real
// change.
void TreemapItem::updateLayingOut(bool before)
{
    if (before != m_gate.isLayingOut())
        emit isLayingOutChanged();
    refreshBuilding();
}

void TreemapItem::relayout()
{
    const bool wasLayingOut = m_gate.isLayingOut();
    const double width = this->width();
    const double height = this->height();
    // The negated comparisons also catch a size that is not a number.
    if (m_scanRoot.isNull() || !(width > 0) || !(height > 0)) {
        m_gate.clear();
        setTiles({}, {}, {});
        updateLayingOut(wasLayingOut);
        return;
    }
    const NodeRef selected = focusedSelection();
    const NodeRef root = layoutRoot();
    const MapLayoutKey key{root.id(), width, height,
                        selected.isNull() ? std::nullopt : std::optional(selected.id()), m_hideSystem};
    const auto generation = m_gate.request(key);
    updateLayingOut(wasLayingOut);
    if (!generation)
        return;

    TreemapLayout::Options options;
    options.selectedPath = selectedPathIds(selected.node(), *root.node());
    options.hideSystemRoots = m_hideSystem;
    const MapRect rect{0, 0, width, height};
    // The task works on its captured copies alone. `this` is used in the returned step, which runs
    // on the GUI thread while the item lives.
    runner().start(this, [this, root, selected, rect, options = std::move(options), key, g = *generation]() {
        LayoutResult result{root.tree(), TreemapLayout::layout(*root.node(), rect, options),
                            MapNodeIndex(*root.node(), kIndexLevels, selected.node())};
        return TaskRunner::Apply([this, g, key, result = std::move(result)]() mutable {
            apply(g, key, std::move(result));
        });
    });
}

void TreemapItem::apply(MapLayoutGate<MapLayoutKey>::Generation generation, const MapLayoutKey& key, LayoutResult result)
{
    // The gate decides whether this result is still wanted; a refused one leaves the current tiles
    // untouched.
    if (!m_gate.apply(generation, key))
        return;
    setTiles(std::move(result.tiles), result.index, std::move(result.tree));
    emit isLayingOutChanged();
    refreshBuilding();
}

void TreemapItem::setTiles(std::vector<TileRect> tiles, MapNodeIndex index, FileTreePtr tree)
{
    // Going from empty to empty sends no signal, but the repaint still happens.
    const bool had = hasTiles();
    m_tiles = std::make_shared<const std::vector<TileRect>>(std::move(tiles));
    m_index = index;
    m_appliedTree = std::move(tree);
    if (had || hasTiles())
        emit tilesChanged();
    repaint(true);
}

const TileRect* TreemapItem::tileAt(QPointF point) const
{
    return TreemapLayout::tileAt(*m_tiles, MapPoint{point.x(), point.y()});
}

NodeRef TreemapItem::nodeAt(QPointF point) const
{
    const FileNode* node = TreemapLayout::nodeAt(*m_tiles, MapPoint{point.x(), point.y()}, m_index);
    // The node is paired with the applied tree, not the scan root's, since the tiles on screen may
    // come from an earlier tree.
    return NodeRef(node ? m_appliedTree : FileTreePtr{}, node);
}

MapItem::ScenePaint TreemapItem::scenePaint(bool shared)
{
    // What the scene points at, held by the picture so the item may move on while it is painted.
    struct Snapshot {
        FileTreePtr tree;
        std::shared_ptr<const std::vector<TileRect>> tiles;
        MapNodeIndex index;
        NodeIdSet ancestors;
        TreemapScene scene;
    };
    // The scene's pointers lead into this shared snapshot, so it is filled in only after it has
    // its final place on the heap.
    auto s = std::make_shared<Snapshot>(Snapshot{m_appliedTree, m_tiles, m_index, m_selectedAncestors, {}});
    const NodeRef selected = focusedSelection();
    TreemapScene& scene = s->scene;
    scene.size = size();
    scene.tiles = *s->tiles;
    scene.index = &s->index;
    const NodeRef root = layoutRoot();
    scene.scanRootId = root.id();
    scene.totalSize = root.isNull() ? 0 : root->size();
    if (const NodeRef hovered = hoveredNode(); !hovered.isNull())
        scene.hoveredId = hovered.id();
    // The applied index may still be of an earlier tree: only its own nodes can be focused in it.
    scene.selected = !selected.isNull() && selected.tree() == m_appliedTree ? selected.node() : nullptr;
    scene.selectedAncestors = &s->ancestors;
    scene.filter = filterText();
    scene.colorMode = colorMode();
    scene.scheme = scheme();
    scene.accent = accentColor();
    scene.lastScanSkipped = lastScanSkipped();
    scene.hasFullDiskAccess = hasFullDiskAccess();
    // A picture that is not shared gets a painter of its own, because the caches in m_painter
    // serve one picture at a time.
    return [s, painter = shared ? m_painter : std::make_shared<TreemapPainter>()](QPainter& p) {
        painter->paint(p, s->scene);
    };
}

} // namespace vostrand
