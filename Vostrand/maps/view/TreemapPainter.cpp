/*
 * Paints the treemap's tiles in two passes, or a message when there are none. The first pass works
 * out each tile's parent, node, filter match, opacity and fill; the second paints in list order,
 * parents before children, using those states to leave out container pixels that children will
 * cover and to blend nested translucent fills in one go. Labels are planned once per tile id and
 * drawn from the stored plan. Tile states and the direct target are members set afresh by paint(),
 * so the helpers depend on it having run first.
 */
#include "Vostrand/maps/view/TreemapPainter.h"

#include "Vostrand/core/TreemapColorPalette.h"
#include "Vostrand/maps/view/MapColors.h"
#include "Vostrand/maps/view/MapEmptyState.h"
#include "Vostrand/maps/view/MapText.h"
#include "Vostrand/maps/view/RectPainting.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vostrand {

namespace {

using namespace MapColors;

// The filter is tested before the focus, so a tile that fails it gets this value even inside the
// selection. Both dimmed values lie below 0.5, the limit under which labels and locks are left out
// and children may be chained.
constexpr double kDimmedByFilter = 0.18;
constexpr double kOutsideSelection = 0.3;
// Smallest side of the marker drawn for a selected tile that is under 12 units on either side.
constexpr double kLocatorMinimum = 14;
constexpr double kHeaderHeight = 14;
// Labels of a few layouts' tiles; past this many the plans start over.
constexpr qsizetype kMaxLabelPlans = 20000;

// paletteFor() fills this by position, so the order of the fields must match its list.
struct Palette {
    QColor outline, lock, hoverFill, filterOutline, selected, locatorFill, subtree, ancestor, label, headerFill,
        emptyTitle;
};

Palette paletteFor(ColorScheme scheme, const QColor& accent)
{
    const bool dark = isDark(scheme);
    return {
        dark ? black(0.45) : white(0.65),
        dark ? white(0.72) : black(0.55),
        dark ? white(0.1) : white(0.22),
        withOpacity(accent, 0.85),
        withOpacity(accent, dark ? 0.95 : 0.85),
        withOpacity(accent, 0.3),
        withOpacity(accent, 0.55),
        withOpacity(accent, 0.45),
        dark ? white(0.95) : black(0.88),
        dark ? black(0.18) : white(0.28),
        dark ? grey(0.6) : grey(0.45),
    };
}

QRectF toQt(const MapRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

double outlineWidth(const TileRect& tile)
{
    if (tile.isLeaf)
        return 0.5;
    // Outlines get thinner with depth: 1.5 at depth 0, 1.1 at 1, 0.7 at 2, and 0.5 from depth 3
    // on.
    return std::max(0.5, 1.5 - 0.4 * static_cast<double>(tile.depth));
}

QColor fillColor(const TileRect& tile, const FileNode* node, ColorMode mode, ColorScheme scheme)
{
    if (tile.isGroupedOther)
        return fromRgb(TreemapColorPalette::neutral(scheme));
    // A tile without a node has no name or type to colour by, so it falls back to the category
    // colours in any mode.
    if (!node || mode == ColorMode::Category)
        return fromRgb(TreemapColorPalette::colorForTopLevelIndex(tile.topLevelIndex, tile.depth, scheme));
    return fromRgb(TreemapColorPalette::colorForFileType(node->isDirectory(), node->name(), tile.depth, scheme));
}


// The reference is to a pen that the next call on the same thread recolours, so use it before
// asking for another.
const QPen& ancestorPen(const QColor& color)
{
    // Recoloured on every use: one per painting thread.
    thread_local QPen pen = [] {
        QPen p(Qt::black, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Dash lengths count in pen widths; at width 1 that is 3 units drawn and 3 left open.
        p.setDashPattern({3, 3});
        p.setMiterLimit(10);
        p.setDashOffset(0);
        return p;
    }();
    pen.setColor(color);
    return pen;
}

struct TierStyle {
    double insetX, insetY, spacing;
};

} // namespace

TreemapPainter::TreemapPainter(MapTextCache text)
    : m_text(std::move(text))
{
}

// Grows the rectangle to the minimum around its centre, then pushes it back inside the canvas.
// With minimum 14 on a canvas 100 wide, a 4 wide tile at x 0 has its centre at 2 and would start
// at -5, so it starts at 0; one at x 96 would start at 91 and is moved to 86. A locator larger
// than the canvas starts at 0.
MapRect TreemapPainter::locatorRect(MapRect r, QSizeF canvas, double minimum)
{
    const double w = std::max(minimum, r.width);
    const double h = std::max(minimum, r.height);
    // A centre that is not a number pins the locator to the canvas's origin.
    const auto place = [](double centre, double extent, double room) {
        return std::isnan(centre) ? 0.0 : std::max(0.0, std::min(room - extent, centre - extent / 2));
    };
    return {place(r.midX(), w, canvas.width()), place(r.midY(), h, canvas.height()), w, h};
}

TreemapPainter::LabelTier TreemapPainter::labelTier(const TileRect& tile)
{
    const double w = tile.rect.width;
    const double h = tile.rect.height;
    // Written as a negation so that a size that is not a number gets no label.
    if (!(w >= 22 && h >= 14))
        return LabelTier::none;
    // The order of the tests matters. A container of 80 by 38 or more takes the header here, so
    // tier1 is left to leaves at depth 0. A container of 80 by 37 is too low for the strip and
    // gets tier2.
    if (!tile.isLeaf && w >= 80 && h >= 38)
        return LabelTier::header;
    if (tile.depth == 0 && w >= 120 && h >= 60)
        return LabelTier::tier1;
    if (w >= 80 && h >= 36)
        return LabelTier::tier2;
    if (w >= 56 && h >= 24)
        return LabelTier::tier3;
    if (w >= 40 && h >= 18)
        return LabelTier::tier4;
    return LabelTier::tier5;
}

void TreemapPainter::paint(QPainter& painter, const TreemapScene& scene)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Set before the empty check, because the empty state draws its text through it too.
    m_target = DirectTarget::of(painter);
    if (scene.tiles.empty()) {
        paintEmptyState(painter, scene);
        return;
    }
    const Palette colors = paletteFor(scene.scheme, scene.accent);
    // paintLabel() picks from this list by casting a LabelColor to an index, so the order must
    // follow that enum.
    m_colors = {colors.label, withOpacity(colors.label, 0.72), withOpacity(colors.label, 0.7),
                withOpacity(colors.label, 0.75), scene.accent, colors.headerFill};
    RectPainting rects(painter, m_target);
    const bool filterActive = !scene.filter.isEmpty();
    // Selecting the root of the layout does not count as focus; otherwise nothing would stand out
    // from the rest.
    const bool focused = scene.selected && scene.selected->id() != scene.scanRootId;
    // A pointer rather than an optional id: GCC 12 warns (maybe-uninitialized) on the optional read behind its check.
    const FileNode* const selected = scene.selected;

    // What each tile is first, so a container knows which of its children paint over it.
    const std::size_t count = scene.tiles.size();
    m_tiles.assign(count, TileState{});
    // m_openAt holds the index of the latest tile at each depth; `count` stands for none yet.
    m_openAt.assign(1, count);
    for (std::size_t i = 0; i < count; ++i) {
        const TileRect& tile = scene.tiles[i];
        TileState& state = m_tiles[i];
        // Tiles come parent first, each followed by its descendants.
        const auto depth = static_cast<std::size_t>(std::max<std::int64_t>(0, tile.depth));
        if (m_openAt.size() <= depth)
            m_openAt.resize(depth + 1, count);
        m_openAt[depth] = i;
        // The parent is the latest tile one level up: depths 0, 1, 2, 1 give the second depth 1
        // tile index 0 as its parent. This goes by position alone, so canChain() also compares the
        // parent's node id.
        if (depth > 0 && m_openAt[depth - 1] < i)
            state.parent = static_cast<std::int64_t>(m_openAt[depth - 1]);
        const bool isSelected = selected && tile.nodeID == selected->id();
        // Tiles under half a unit are skipped, but a selected one goes on, since its locator is
        // the only sign of where it is.
        if (!isSelected && (tile.rect.width < 0.5 || tile.rect.height < 0.5))
            continue;
        state.painted = true;
        state.node = tile.isGroupedOther || !scene.index ? nullptr : scene.index->find(tile.nodeID);
        // A tile without a node has no name to test, so an active filter dims it. Grouped tiles
        // are among these.
        state.matches =
            !filterActive || (state.node && m_names.of(*state.node).contains(scene.filter, Qt::CaseInsensitive));
        // Without an index the subtree is unknown, and just the selected tile itself counts as in
        // focus.
        const bool inFocus =
            !focused || (scene.index ? scene.index->isInSubtree(tile.nodeID, *scene.selected) : isSelected);
        state.opacity = !state.matches ? kDimmedByFilter : inFocus ? 1.0 : kOutsideSelection;
        // Premultiplied because fillChain() takes these values for a whole stack of layers.
        state.fill = qPremultiply(
            withOpacity(fillColor(tile, state.node, scene.colorMode, scene.scheme), state.opacity).rgba());
        // Needs this tile's opacity and paint state, set just above, and the parent's, which is
        // complete because parents come first in the list.
        state.chained = canChain(scene, i, rects);
    }

    std::vector<QRect> covered;
    for (std::size_t i = 0; i < count; ++i) {
        const TileRect& tile = scene.tiles[i];
        const TileState& state = m_tiles[i];
        if (!state.painted)
            continue;
        const FileNode* node = state.node;
        const bool matches = state.matches;
        const double opacity = state.opacity;
        const bool isSelected = selected && tile.nodeID == selected->id();
        const QRectF rect = toQt(tile.rect);

        // A container's pixels that an opaque child covers whole are painted over before anyone sees them.
        covered.clear();
        if (!tile.isLeaf && rects.isDirect()) {
            // Descendants follow their container directly, so the scan ends at the first tile that
            // is not deeper. Only direct children are collected. A chained child counts although
            // it is translucent, because its own fill repaints the container's colour under it.
            for (std::size_t j = i + 1; j < count && scene.tiles[j].depth > tile.depth; ++j) {
                if (scene.tiles[j].depth == tile.depth + 1 && m_tiles[j].painted &&
                    (m_tiles[j].opacity == 1.0 || m_tiles[j].chained)) {
                    const QRect whole = rects.wholePixels(toQt(scene.tiles[j].rect));
                    if (!whole.isEmpty())
                        covered.push_back(whole);
                }
            }
            std::sort(covered.begin(), covered.end(),
                      [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        }
        if (state.chained) {
            // Translucent tiles in translucent tiles: one pass over the pixels instead of one per level.
            m_chain.clear();
            // Collects fills from this tile upwards, through to the first ancestor that is not
            // chained. With C in B in A, where B and C are chained, the list is C, B, A. It is
            // then reversed, because blending has to start with the outermost layer. Ancestors
            // left these pixels unpainted, so leaving out a layer would lose its colour.
            for (std::int64_t k = static_cast<std::int64_t>(i); k >= 0; k = m_tiles[k].chained ? m_tiles[k].parent : -1)
                m_chain.push_back(m_tiles[k].fill);
            std::reverse(m_chain.begin(), m_chain.end());
            rects.fillChain(rect, m_chain, covered);
        } else {
            rects.fill(rect, withOpacity(fillColor(tile, node, scene.colorMode, scene.scheme), opacity), covered);
        }
        rects.outline(rect, colors.outline, outlineWidth(tile));

        if (tile.isSystemCritical && opacity > 0.5 && tile.rect.width >= 22 && tile.rect.height >= 18)
            m_lock.draw(painter, QPointF(tile.rect.minX() + 8, tile.rect.minY() + 8), colors.lock);
        if (scene.hoveredId && *scene.hoveredId == tile.nodeID && !tile.isGroupedOther)
            rects.fill(rect, colors.hoverFill);
        if (filterActive && matches)
            rects.outline(rect, colors.filterOutline, 1.5);

        if (selected && !tile.isGroupedOther) {
            if (isSelected) {
                // One short side is enough: a tile of 6 by 40 gets a locator of 14 by 40, since an
                // outline 3 wide would swallow it.
                if (tile.rect.width < 12 || tile.rect.height < 12) {
                    const QRectF locator = toQt(locatorRect(tile.rect, scene.size, kLocatorMinimum));
                    QPainterPath path;
                    path.addRoundedRect(locator, 3, 3);
                    painter.fillPath(path, colors.locatorFill);
                    painter.setPen(QPen(colors.selected, 2));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawPath(path);
                } else {
                    rects.outline(rect, colors.selected, 3);
                }
            } else if (scene.index && scene.index->isInSubtree(tile.nodeID, *scene.selected)) {
                rects.outline(rect, colors.subtree, 1.5);
            } else if (scene.selectedAncestors && scene.selectedAncestors->contains(tile.nodeID)) {
                // The dashes go through the painter with the shared pen, which keeps its pattern
                // and gets just a new colour.
                painter.setPen(ancestorPen(colors.ancestor));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(rect);
            }
        }
        if (opacity > 0.5)
            paintLabel(painter, scene, tile, node);
    }
}

// Tells whether a tile's translucent fill can be blended in one pass with its parent's. That holds
// when nothing but the parent's fill lies under the child, and when painting straight to pixels is
// possible. The answer is used twice: the parent leaves the child's whole pixels out, and the
// child then blends the parent's fill in, so both must see the same value.
bool TreemapPainter::canChain(const TreemapScene& scene, std::size_t i, const RectPainting& rects) const
{
    const TileState& state = m_tiles[i];
    if (!rects.isDirect() || !state.painted || state.opacity >= 1.0 || state.parent < 0)
        return false;
    const TileState& parent = m_tiles[static_cast<std::size_t>(state.parent)];
    const TileRect& parentTile = scene.tiles[static_cast<std::size_t>(state.parent)];
    // A parent at more than half opacity has a label or a lock inside; a hovered one a fill over its whole area; a
    // selected one maybe a locator: all of them lie under the child and show through it.
    if (!parent.painted || parent.opacity > 0.5 || parentTile.nodeID != scene.tiles[i].parentNodeID ||
        (scene.hoveredId && *scene.hoveredId == parentTile.nodeID && !parentTile.isGroupedOther) ||
        (scene.selected && scene.selected->id() == parentTile.nodeID))
        return false;
    // The child's edge pixels must lie where the parent paints its own colours whole, clear of its outlines.
    const QRect inside = rects.wholePixels(toQt(parentTile.rect)).adjusted(1, 1, -1, -1);
    // Every pixel the child touches, partly covered edges included, must lie inside the parent's
    // whole pixels less one on each side. If those run from 10 to 49, the child may touch 11 to
    // 48; touching 10 rules it out. The child must also cover at least one pixel whole.
    const QRect touched = rects.touchedPixels(toQt(scene.tiles[i].rect));
    return !touched.isEmpty() && inside.contains(touched) && !rects.wholePixels(toQt(scene.tiles[i].rect)).isEmpty();
}

void TreemapPainter::paintLabel(QPainter& painter, const TreemapScene& scene, const TileRect& tile,
                                const FileNode* node)
{
    // Tested before the cache, so tiles too small for a label take up no entry.
    if (labelTier(tile) == LabelTier::none)
        return;
    // A tile id belongs to one layout run, whose tree and sizes stay as they are: its label is worked out once.
    if (scene.totalSize != m_labelsTotal || m_labels.size() > kMaxLabelPlans) {
        m_labels.clear();
        m_labelsTotal = scene.totalSize;
    }
    auto it = m_labels.constFind(tile.id);
    if (it == m_labels.constEnd())
        it = m_labels.insert(tile.id, planLabel(scene, tile, node));
    // A reference into the hash: nothing may be added to or removed from m_labels until the
    // drawing below is done.
    const LabelPlan& plan = *it;
    // Moves the bottom edge so that the strip is 14 high: a tile of height 50 is adjusted by -36.
    // It is filled before the lines so the text lies on top.
    if (plan.strip)
        RectPainting(painter, m_target).fill(toQt(tile.rect).adjusted(0, 0, 0, kHeaderHeight - tile.rect.height),
                                             m_colors[static_cast<int>(LabelColor::headerFill)]);
    for (const LabelLine& line : plan.lines)
        m_text.draw(painter, m_target, *line.block, line.rect, m_colors[static_cast<int>(line.color)]);
}

// Works out a label's lines and their places without drawing, so that later repaints only need to
// draw them. The plan holds colour roles rather than colours, which lets it outlive a change of
// scheme or accent.
TreemapPainter::LabelPlan TreemapPainter::planLabel(const TreemapScene& scene, const TileRect& tile,
                                                    const FileNode* node)
{
    LabelPlan plan;
    const LabelTier tier = labelTier(tile);
    QString name;
    std::uint64_t size = 0;
    if (tile.isGroupedOther) {
        name = tile.groupedName ? MapText::displayName(*tile.groupedName) : QStringLiteral("Other");
        size = tile.groupedSize.value_or(0);
    } else if (node) {
        name = m_names.of(*node);
        size = node->size();
    }
    // The empty plan is stored as well, so a tile without a name is not planned again on each
    // repaint.
    if (name.isEmpty())
        return plan;
    // Tiers 4 and 5 show the name alone: the figures are only made for the tiers that show them.
    const auto percentText = [&] {
        // A total of 0 gives 0 percent instead of a division by zero; 50 of 200 gives 25.
        const double percentage =
            scene.totalSize != 0 ? static_cast<double>(size) / static_cast<double>(scene.totalSize) * 100 : 0;
        return MapText::formatPercent(percentage);
    };

    // Containers keep to one strip at the top, with the figures joined into a single text on its
    // right.
    if (tier == LabelTier::header) {
        plan.strip = true;
        planHeader(plan, tile, name, percentText() + QStringLiteral("  ") + MapText::sizeText(size));
        return plan;
    }

    struct Line {
        QString text;
        MapFont font;
        LabelColor color;
    };
    std::vector<Line> lines;
    // The smaller the tier, the smaller the insets: a tier5 tile at the least size of 22 by 14
    // still keeps 18 by 12 for its name.
    TierStyle style{4, 4, 0};
    switch (tier) {
    case LabelTier::tier1:
        style.spacing = 3;
        lines = {{name, MapFont::montserrat(14, QFont::Medium), LabelColor::text},
                 {percentText(), MapFont::mono(24), LabelColor::accent},
                 {MapText::sizeText(size), MapFont::mono(11), LabelColor::text72}};
        break;
    case LabelTier::tier2:
        style.spacing = 2;
        lines = {{name, MapFont::montserrat(12, QFont::Medium), LabelColor::text},
                 {MapText::sizeText(size) + QStringLiteral("  ") + percentText(), MapFont::mono(10),
                  LabelColor::text72}};
        break;
    case LabelTier::tier3:
        style.spacing = 1;
        lines = {{name, MapFont::montserrat(11, QFont::Medium), LabelColor::text},
                 {MapText::sizeText(size), MapFont::mono(9), LabelColor::text70}};
        break;
    case LabelTier::tier4:
        style = {4, 2, 0};
        lines = {{name, MapFont::montserrat(10, QFont::Medium), LabelColor::text}};
        break;
    default:
        style = {2, 1, 0};
        lines = {{name, MapFont::montserrat(9, QFont::Medium), LabelColor::text}};
        break;
    }

    // Lines are stacked from the top of the inset area and stop when the height runs out.
    const QRectF inner = toQt(tile.rect).adjusted(style.insetX, style.insetY, -style.insetX, -style.insetY);
    if (inner.width() <= 0 || inner.height() <= 0)
        return plan;
    double y = inner.top();
    for (const Line& line : lines) {
        MapTextCache::SharedBlock block = m_text.measure(line.font, line.text, inner.size());
        const double lineHeight = std::min(inner.bottom() - y, block->size.height());
        if (lineHeight <= 0)
            return plan;
        // Worked out before the block is moved into the plan, as its size cannot be read through
        // the pointer afterwards.
        const QRectF rect(inner.left(), y, std::min(inner.width(), block->size.width()), lineHeight);
        plan.lines.push_back({std::move(block), rect, line.color});
        y += lineHeight + style.spacing;
        if (y >= inner.bottom())
            return plan;
    }
    return plan;
}

void TreemapPainter::planHeader(LabelPlan& plan, const TileRect& tile, const QString& name, const QString& detail)
{
    const QRectF strip(tile.rect.minX(), tile.rect.minY(), tile.rect.width, kHeaderHeight);
    const QRectF inner = strip.adjusted(4, 2, -4, -2);
    MapTextCache::SharedBlock nameBlock = m_text.measure(MapFont::montserrat(11, QFont::Medium), name, inner.size());
    MapTextCache::SharedBlock detailBlock = m_text.measure(MapFont::mono(10), detail, inner.size());
    // The sizes are copied because both blocks may be moved away before the last use.
    const QSizeF n = nameBlock->size;
    const QSizeF d = detailBlock->size;
    // The figures are shown when they fit whole beside the name with a gap of 6. A name 60 wide
    // and figures 50 wide need 116, which is a tile 124 wide with its insets of 4.
    if (inner.width() >= n.width() + 6 + d.width()) {
        plan.lines.push_back({std::move(nameBlock),
                              QRectF(inner.left(), inner.center().y() - n.height() / 2, n.width(), n.height()),
                              LabelColor::text});
        plan.lines.push_back({std::move(detailBlock),
                              QRectF(inner.right() - d.width(), inner.center().y() - d.height() / 2, d.width(),
                                     d.height()),
                              LabelColor::text75});
    } else {
        // Otherwise the figures are dropped and the name has the full inner width, cut there if it
        // is longer.
        plan.lines.push_back({std::move(nameBlock),
                              QRectF(inner.left(), inner.center().y() - n.height() / 2,
                                     std::min(inner.width(), n.width()), n.height()),
                              LabelColor::text});
    }
}

void TreemapPainter::paintEmptyState(QPainter& painter, const TreemapScene& scene)
{
    // The wording depends on the last scan's skipped count and on disk access, not on the filter
    // or selection.
    const MapEmptyState state = MapEmptyState::forScan(scene.lastScanSkipped, scene.hasFullDiskAccess);
    const double W = scene.size.width();
    const double H = scene.size.height();
    const QColor title = paletteFor(scene.scheme, scene.accent).emptyTitle;
    const MapTextCache::SharedBlock t =
        m_text.measure(MapFont::montserrat(16, QFont::Medium), state.title, QSizeF(W, H));
    const QSizeF ts = t->size;
    // The title is centred on its own, so it stays in the same place whether or not a subtitle
    // follows.
    m_text.draw(painter, m_target, *t, QRectF((W - ts.width()) / 2, (H - ts.height()) / 2, ts.width(), ts.height()), title);
    if (state.subtitle.isEmpty())
        return;
    // The subtitle is measured with 16 units free on either side and at most 420 wide. It starts 8
    // below the title: on a canvas 200 high, a title 20 high sits at 90 and the subtitle at 118.
    const MapTextCache::SharedBlock s =
        m_text.measure(MapFont::montserrat(12), state.subtitle, QSizeF(std::min(W - 32, 420.0), H));
    const QSizeF ss = s->size;
    m_text.draw(painter, m_target, *s,
                       QRectF((W - ss.width()) / 2, (H - ts.height()) / 2 + ts.height() + 8, ss.width(), ss.height()),
                       withOpacity(title, 0.85));
}

} // namespace vostrand
