/*
 * Turns a root and a canvas size into a painted chart and pointer input into requests. relayout()
 * asks the gate for a generation and lays out in a task; apply() passes an accepted result to
 * setChart(), which replaces segments, geometry, index and tree together because they describe one
 * tree. Clicks and hover are resolved against that applied chart, even while a newer root is being
 * laid out. scenePaint() copies the current state into a shared snapshot that the returned paint
 * function owns.
 */
#include "Vostrand/maps/view/SunburstItem.h"

#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/maps/SunburstLayout.h"
#include "Vostrand/maps/view/ChartInteraction.h"
#include "Vostrand/maps/view/MapMenu.h"

#include <QPainter>

namespace vostrand {

namespace {

constexpr std::int64_t kRings = SunburstLayout::kDefaultMaxRings;
constexpr int kIndexLevels = MapNodeIndex::kDefaultLevels;

MapPoint toMap(QPointF p)
{
    return {p.x(), p.y()};
}

} // namespace

SunburstItem::SunburstItem(QQuickItem* parent)
    : MapItem(parent)
    , m_segments(std::make_shared<const std::vector<SunburstSegment>>())
    , m_painter(std::make_shared<SunburstPainter>())
{
}

void SunburstItem::setRoot(const NodeRef& root)
{
    if (replaceRoot(m_root, root))
        emit rootChanged();
}

void SunburstItem::setInteraction(ChartInteraction* layer)
{
    if (layer == m_interaction)
        return;
    m_interaction = layer;
    if (layer) {
        layer->setHitTestNode([this](QPointF p) { return nodeAt(p); });
        layer->setOnClick([this](QPointF p) { handleClick(p); });
        layer->setOnSelect([this](const NodeRef& node) { requestSelection(node); });
        layer->setOnHover([this](std::optional<QPointF> p) { handleHover(p); });
        layer->setMenuEntries([this](const NodeRef& node) { return menuEntries(node); });
    }
    emit interactionChanged();
}

void SunburstItem::setItemMenu(ItemMenu* menu)
{
    if (menu == m_itemMenu)
        return;
    m_itemMenu = menu;
    emit itemMenuChanged();
}

void SunburstItem::relayout()
{
    // Sampled before the gate is touched, so the signal below goes out only when the state flips.
    const bool wasLayingOut = m_gate.isLayingOut();
    const double width = this->width();
    const double height = this->height();
    // Written as !(x > 0) so that a NaN size also counts as no area.
    if (m_root.isNull() || !(width > 0) || !(height > 0)) {
        m_gate.clear();
        setChart({}, std::nullopt, {}, {});
    } else if (const MapLayoutKey key{m_root.id(), width, height, std::nullopt, false}; // no selection, no hiding
               const auto generation = m_gate.request(key)) {
        // The task works on this copy, because m_root may be replaced while it runs.
        const NodeRef root = m_root;
        runner().start(this, [this, root, key, g = *generation]() {
            // The rectangle starts at 0,0, so segments come out in item coordinates and pointer
            // positions need no shift.
            SunburstLayoutResult layout =
                SunburstLayout::layout(*root.node(), MapRect{0, 0, key.width, key.height}, kRings);
            LayoutResult result{root.tree(), std::move(layout.segments), layout.geometry,
                                MapNodeIndex(*root.node(), kIndexLevels)};
            // Without `mutable` the captured result would be const and the inner std::move would
            // copy its vector.
            return TaskRunner::Apply(
                [this, g, key, result = std::move(result)]() mutable { apply(g, key, std::move(result)); });
        });
    }
    if (wasLayingOut != m_gate.isLayingOut())
        emit isLayingOutChanged();
    refreshBuilding();
}

void SunburstItem::apply(MapLayoutGate<MapLayoutKey>::Generation generation, const MapLayoutKey& key, LayoutResult result)
{
    if (!m_gate.apply(generation, key))
        return;
    setChart(std::move(result.segments), result.geometry, result.index, std::move(result.tree));
    // Emitted after setChart(), so a listener that sees the layout finished already finds the new
    // segments.
    emit isLayingOutChanged();
    refreshBuilding();
}

void SunburstItem::setChart(std::vector<SunburstSegment> segments, std::optional<SunburstGeometry> geometry,
                            MapNodeIndex index, FileTreePtr tree)
{
    // Replacing one filled chart by another also signals; only empty to empty stays silent.
    const bool had = hasSegments();
    // A fresh vector each time, never an edit in place: pictures being painted may still read the
    // old one.
    m_segments = std::make_shared<const std::vector<SunburstSegment>>(std::move(segments));
    m_geometry = geometry;
    m_index = index;
    m_appliedTree = std::move(tree);
    if (had || hasSegments())
        emit segmentsChanged();
    repaint(true);
}

NodeRef SunburstItem::nodeAt(QPointF point) const
{
    if (!m_geometry)
        return {};
    const FileNode* node = SunburstLayout::nodeAt(toMap(point), *m_segments, *m_geometry, m_index);
    // Pairs the node with the applied tree, not with m_root's, which may already be a newer one.
    return NodeRef(node ? m_appliedTree : FileTreePtr{}, node);
}

void SunburstItem::handleClick(QPointF point)
{
    if (!m_geometry)
        return;
    // Tested first, since nodeAt() gives null in the disc; a root without a parent makes the click
    // do nothing.
    if (SunburstLayout::isInCenterDisc(toMap(point), *m_geometry)) {
        if (const NodeRef parent = m_root.parent(); !parent.isNull())
            requestSelection(parent);
        return;
    }
    if (const NodeRef node = nodeAt(point); !node.isNull())
        requestSelection(node);
}

void SunburstItem::handleHover(std::optional<QPointF> point)
{
    requestHover(point ? nodeAt(*point) : NodeRef());
}

std::vector<CanvasMenuEntry> SunburstItem::menuEntries(const NodeRef& node)
{
    // The menu is held by a QPointer, which turns null when the menu is destroyed.
    if (!m_itemMenu || node.isNull())
        return {};
    return MapMenu::entries(*m_itemMenu, node, [this](const NodeRef& n) { requestSelection(n); });
}

MapItem::ScenePaint SunburstItem::scenePaint(bool shared)
{
    // What the scene points at, held by the picture so the item may move on while it is painted.
    struct Snapshot {
        FileTreePtr tree;
        NodeRef root;
        std::shared_ptr<const std::vector<SunburstSegment>> segments;
        MapNodeIndex index;
        SunburstScene scene;
    };
    // Allocated before the scene is filled, because scene.index points at the snapshot's own
    // member and must keep its address.
    auto s = std::make_shared<Snapshot>(Snapshot{m_appliedTree, m_root, m_segments, m_index, {}});
    SunburstScene& scene = s->scene;
    scene.size = size();
    scene.segments = *s->segments;
    scene.geometry = m_geometry;
    scene.index = &s->index;
    if (const NodeRef hovered = hoveredNode(); !hovered.isNull())
        scene.hoveredId = hovered.id();
    scene.filter = filterText();
    scene.colorMode = colorMode();
    scene.totalSize = m_root.isNull() ? 0 : m_root->size();
    scene.displayRoot = m_root.node();
    scene.canDrillUp = !m_root.isNull() && m_root->parent() != nullptr;
    scene.scheme = scheme();
    scene.accent = accentColor();
    scene.lastScanSkipped = lastScanSkipped();
    scene.hasFullDiskAccess = hasFullDiskAccess();
    // Capturing `s` keeps tree, segments and index alive until painting ends. An unshared picture
    // gets its own painter, so two never use one label cache at once.
    return [s, painter = shared ? m_painter : std::make_shared<SunburstPainter>()](QPainter& p) {
        painter->paint(p, s->scene);
    };
}

} // namespace vostrand
