/*
 * Draws one picture of the chart from a scene: each segment with its label, then the centre disc,
 * or the disc and a message when there are no segments. paint() must come first, because it finds
 * the direct target for the current painter and leaves it in m_target, which the sector and text
 * drawing of the private steps rely on. Text is measured through m_text, and the measured size
 * then decides where each block goes. Segments carry layout angles, which are converted to canvas
 * angles only where something is placed.
 */
#include "Vostrand/maps/view/SunburstPainter.h"

#include "Vostrand/core/TreemapColorPalette.h"
#include "Vostrand/maps/view/MapColors.h"
#include "Vostrand/maps/view/MapEmptyState.h"
#include "Vostrand/maps/view/MapText.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace vostrand {

namespace {

using namespace MapColors;

constexpr double kPi = std::numbers::pi;
// Layout angles count clockwise from the top, canvas angles from the positive x axis. Layout 0
// becomes -pi/2, which is straight up with y down.
constexpr double kDrawOffset = -kPi / 2;
constexpr double kMinimumLabelThickness = 16;
constexpr double kMinimumInnerSweep = 14 * kPi / 180;
constexpr double kMinimumOuterSweep = 24 * kPi / 180;
constexpr double kMinimumLabelArc = 36;
constexpr double kDimmed = 0.18;

double degrees(double radians)
{
    return radians * 180 / kPi;
}

QPointF pointAt(MapPoint center, double radius, double canvasAngle)
{
    return {center.x + radius * std::cos(canvasAngle), center.y + radius * std::sin(canvasAngle)};
}

} // namespace

SunburstPainter::SunburstPainter(MapTextCache text)
    : m_text(std::move(text))
{
}

// Both ends get the same offset, so the sweep is unchanged: a layout range of 0 to pi/2 becomes
// -pi/2 to 0, the upper right quarter.
AnnularSector SunburstPainter::segmentSector(const SunburstSegment& segment, MapPoint center)
{
    return {QPointF(center.x, center.y), segment.innerRadius, segment.outerRadius, segment.startAngle + kDrawOffset,
            segment.endAngle + kDrawOffset};
}

QPainterPath SunburstPainter::segmentPath(const SunburstSegment& segment, MapPoint center)
{
    return SectorPainting::path(segmentSector(segment, center));
}

bool SunburstPainter::hasRoomForLabel(const SunburstSegment& segment)
{
    const double thickness = segment.outerRadius - segment.innerRadius;
    if (thickness < kMinimumLabelThickness)
        return false;
    const double sweep = segment.endAngle - segment.startAngle;
    if (sweep < (segment.ring == 0 ? kMinimumInnerSweep : kMinimumOuterSweep))
        return false;
    const double midRadius = (segment.innerRadius + segment.outerRadius) * 0.5;
    // Radians times radius is the arc length at mid-thickness. The smallest inner sweep, 14
    // degrees, reaches 36 only from a mid radius of about 147; 24 degrees reaches it from about
    // 86.
    return sweep * midRadius >= kMinimumLabelArc;
}

// Takes the layout angle, not the canvas one: it equals the tilt of the ring's tangent, 0 at the
// top and 90 degrees at the right.
double SunburstPainter::labelRotation(double mid)
{
    // std::remainder of an infinity is NaN, which would spoil the painter's transform.
    if (!std::isfinite(mid))
        return 0;
    double r = std::remainder(mid, 2 * kPi); // into -pi ... pi
    // In the lower half the text would stand on its head, so it gets a half turn: 225 degrees
    // wraps to -135 and ends at 45.
    if (std::abs(r) > kPi / 2)
        r += kPi;
    return r;
}

void SunburstPainter::paint(QPainter& painter, const SunburstScene& scene)
{
    if (!scene.geometry)
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Looked up for every picture, since the painter differs, and before the disc or a label is
    // drawn.
    m_target = DirectTarget::of(painter);
    if (scene.segments.empty()) {
        paintCenterDisc(painter, scene);
        paintEmptyState(painter, scene);
        return;
    }
    const bool dark = isDark(scene.scheme);
    const QColor outline = dark ? black(0.45) : white(0.65);
    const QColor hoverFill = dark ? white(0.1) : white(0.22);
    const QColor hoverOutline = dark ? white(0.85) : black(0.6);
    const QColor filterOutline = withOpacity(scene.accent, 0.85);
    const bool filterActive = !scene.filter.isEmpty();
    const MapPoint center = scene.geometry->center;
    SectorPainting sectors(painter, m_target);

    for (const SunburstSegment& segment : scene.segments) {
        // Colour, filter and label all need the node, so a segment the index cannot resolve is not
        // painted at all.
        const FileNode* node = scene.index ? scene.index->find(segment.nodeID) : nullptr;
        if (!node)
            continue;
        const RgbColor base =
            scene.colorMode == ColorMode::Category
                ? TreemapColorPalette::colorForTopLevelIndex(segment.topLevelIndex, segment.ring, scene.scheme)
                : TreemapColorPalette::colorForFileType(node->isDirectory(), node->name(), segment.ring, scene.scheme);
        // Stays false without a filter, so nothing is outlined as a match and nothing is dimmed.
        const bool matches = filterActive && m_names.of(*node).contains(scene.filter, Qt::CaseInsensitive);
        const double opacity = !filterActive || matches ? 1.0 : kDimmed;
        const bool hovered = scene.hoveredId && *scene.hoveredId == segment.nodeID;

        // Five is the most one segment can need: fill, outline, two for hover and one for a match.
        // A further layer needs a larger array.
        std::array<SectorPainting::Layer, 5> layers;
        std::size_t count = 0;
        layers[count++] = {fromRgb(base, opacity), 0};
        layers[count++] = {outline, 0.5};
        if (hovered) {
            layers[count++] = {hoverFill, 0};
            layers[count++] = {hoverOutline, 2};
        }
        // Goes on last, over the hover outline. Both are centred on the edge, so 0.25 of the 2
        // wide hover line shows on either side of the 1.5 wide one.
        if (matches)
            layers[count++] = {filterOutline, 1.5};
        sectors.paint(segmentSector(segment, center), std::span(layers.data(), count));
        // Dimmed segments, at 0.18, fail this test and lose their label.
        if (opacity > 0.5 && hasRoomForLabel(segment))
            paintLabel(painter, scene, segment, *node, center);
    }
    // Painted after the rings, so its rim covers any segment outline that reaches into it.
    paintCenterDisc(painter, scene);
}

void SunburstPainter::paintLabel(QPainter& painter, const SunburstScene& scene, const SunburstSegment& segment,
                                 const FileNode& node, MapPoint center)
{
    const double thickness = segment.outerRadius - segment.innerRadius;
    const double sweep = segment.endAngle - segment.startAngle;
    const double midRadius = (segment.innerRadius + segment.outerRadius) * 0.5;
    const double arc = sweep * midRadius;
    // The share is of the displayed root, not of the direct parent; an empty root gives 0 instead
    // of a division by zero.
    const double percentage =
        scene.totalSize != 0 ? static_cast<double>(node.size()) / static_cast<double>(scene.totalSize) * 100 : 0;
    const bool inner = segment.ring == 0;
    const QColor nameColor = isDark(scene.scheme) ? white(0.95) : black(0.88);

    // Text runs along the arc, so the ring's thickness limits its height. Thickness 40 and arc 60
    // give min(96, 52) = 52. After hasRoomForLabel() the width is at least 28.
    const QSizeF proposal(std::min(2.4 * thickness, arc - 8), thickness);
    const MapTextCache::SharedBlock name =
        m_text.measure(MapFont::montserrat(inner ? 13 : 11, QFont::Medium), m_names.of(node), proposal);
    const MapTextCache::SharedBlock pct =
        m_text.measure(MapFont::mono(inner ? 12 : 10), MapText::formatPercent(percentage), proposal);
    const double nameHeight = name->size.height();
    const double pctHeight = pct->size.height();
    const double block = nameHeight + (pctHeight > 0 ? pctHeight + 2 : 0);

    const double mid = (segment.startAngle + segment.endAngle) * 0.5;
    // The position needs the canvas angle, while the rotation below takes the plain layout angle.
    const QPointF anchor = pointAt(center, midRadius, mid + kDrawOffset);
    painter.save();
    painter.translate(anchor);
    painter.rotate(degrees(labelRotation(mid)));
    // The origin is now the label's centre, so the rectangles are laid out around 0,0.
    m_text.draw(painter, m_target, *name,
                QRectF(-name->size.width() * 0.5, -block * 0.5, name->size.width(), nameHeight), nameColor);
    // The difference is the percentage's height plus the gap of 2, so a line lower than 6 is left
    // out.
    if (pctHeight > 0 && block - nameHeight >= 8)
        m_text.draw(painter, m_target, *pct,
                    QRectF(-pct->size.width() * 0.5, -block * 0.5 + nameHeight + 2, pct->size.width(), pctHeight),
                    withOpacity(nameColor, 0.75));
    painter.restore();
}

void SunburstPainter::paintCenterDisc(QPainter& painter, const SunburstScene& scene)
{
    const SunburstGeometry& g = *scene.geometry;
    const double R = g.centerRadius;
    if (!(R > 0))
        return;
    const bool dark = isDark(scene.scheme);
    const std::array<SectorPainting::Layer, 2> disc = {{{dark ? grey(0.1) : grey(0.97), 0},
                                                        {dark ? white(0.18) : black(0.18), 1}}};
    SectorPainting(painter, m_target).paintRing(QPointF(g.center.x, g.center.y), 0, R, disc);
    if (!scene.displayRoot)
        return;

    const bool large = R >= 48;
    // A box 1.6 R wide and up to 1.2 R high just fits the circle, as 0.8² + 0.6² = 1. The height
    // of 200 is only a cap.
    const QSizeF proposal(1.6 * R, 200);
    const MapTextCache::SharedBlock name =
        m_text.measure(MapFont::montserrat(large ? 13 : 11, QFont::Medium), m_names.of(*scene.displayRoot), proposal);
    const MapTextCache::SharedBlock size =
        m_text.measure(MapFont::mono(large ? 11 : 10), MapText::sizeText(scene.displayRoot->size()), proposal);
    const QSizeF n = name->size;
    const QSizeF s = size->size;
    double block = n.height() + s.height() + 2;
    MapTextCache::SharedBlock hint;
    // The hint is added to the block before `top` is computed, so the whole stack stays centred.
    if (scene.canDrillUp && R >= 32) {
        hint = m_text.measure(MapFont::montserrat(9, QFont::Medium), QStringLiteral("↑ Back"), proposal);
        block += hint->size.height() + 4;
    }
    const double top = g.center.y - block * 0.5;
    const double cx = g.center.x;
    m_text.draw(painter, m_target, *name, QRectF(cx - n.width() * 0.5, top, n.width(), n.height()),
                dark ? white(0.92) : black(0.88));
    m_text.draw(painter, m_target, *size, QRectF(cx - s.width() * 0.5, top + n.height() + 2, s.width(), s.height()),
                dark ? white(0.55) : black(0.55));
    // The 6 in the offset is the gap of 2 under the name plus the 4 above the hint, matching what
    // `block` counted.
    if (hint && hint->size.width() > 0)
        m_text.draw(painter, m_target, *hint,
                    QRectF(cx - hint->size.width() * 0.5, top + n.height() + s.height() + 6, hint->size.width(),
                           hint->size.height()),
                    scene.accent);
}

void SunburstPainter::paintEmptyState(QPainter& painter, const SunburstScene& scene)
{
    const MapEmptyState state = MapEmptyState::forScan(scene.lastScanSkipped, scene.hasFullDiskAccess);
    const double W = scene.size.width();
    const double H = scene.size.height();
    const SunburstGeometry& g = *scene.geometry;
    const QColor color = isDark(scene.scheme) ? grey(0.6) : grey(0.45);
    const MapTextCache::SharedBlock title =
        m_text.measure(MapFont::montserrat(14, QFont::Medium), state.title, QSizeF(W, H));
    // Centred across the canvas but hung below the disc: a centre at 200 with radius 50 puts the
    // title's top at 274.
    const QRectF titleRect((W - title->size.width()) * 0.5, g.center.y + g.centerRadius + 24, title->size.width(),
                           title->size.height());
    m_text.draw(painter, m_target, *title, titleRect, color);
    if (state.subtitle.isEmpty())
        return;
    // Leaves 16 on each side until the cap applies: a canvas 400 wide gives 368, one 600 wide
    // gives 420.
    const MapTextCache::SharedBlock subtitle =
        m_text.measure(MapFont::montserrat(11), state.subtitle, QSizeF(std::min(W - 32, 420.0), H));
    m_text.draw(painter, m_target, *subtitle,
                QRectF((W - subtitle->size.width()) * 0.5, titleRect.bottom() + 6, subtitle->size.width(),
                       subtitle->size.height()),
                withOpacity(color, 0.85));
}

} // namespace vostrand
