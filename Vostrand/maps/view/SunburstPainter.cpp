#include "Vostrand/maps/view/SunburstPainter.h"

#include "Vostrand/maps/TreemapColorPalette.h"
#include "Vostrand/maps/view/MapColors.h"
#include "Vostrand/maps/view/MapEmptyState.h"
#include "Vostrand/maps/view/MapText.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vostrand {

namespace {

using namespace MapColors;

constexpr double kPi = std::numbers::pi;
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

QPainterPath SunburstPainter::segmentPath(const SunburstSegment& segment, MapPoint center)
{
    const double s = segment.startAngle + kDrawOffset;
    const double e = segment.endAngle + kDrawOffset;
    const double ro = segment.outerRadius;
    const double ri = segment.innerRadius;
    const QRectF outer(center.x - ro, center.y - ro, 2 * ro, 2 * ro);
    const QRectF inner(center.x - ri, center.y - ri, 2 * ri, 2 * ri);
    // Qt counts arc angles in degrees counter-clockwise on screen; canvas angles grow clockwise, so both flip sign.
    QPainterPath path;
    path.arcMoveTo(outer, -degrees(s));
    path.arcTo(outer, -degrees(s), -degrees(e - s));
    path.lineTo(pointAt(center, ri, e));
    if (ri > 0)
        path.arcTo(inner, -degrees(e), degrees(e - s));
    path.closeSubpath();
    return path;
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
    return sweep * midRadius >= kMinimumLabelArc;
}

double SunburstPainter::labelRotation(double mid)
{
    if (!std::isfinite(mid))
        return 0;
    double r = std::remainder(mid, 2 * kPi); // into -pi ... pi
    if (std::abs(r) > kPi / 2)
        r += kPi;
    return r;
}

void SunburstPainter::preparePaths(const SunburstScene& scene)
{
    const FileNode::Id key = scene.segments.empty() ? 0 : scene.segments.front().id ^ scene.segments.back().id;
    if (key == m_pathsKey && m_paths.size() == scene.segments.size())
        return;
    m_pathsKey = key;
    m_paths.clear();
    for (const SunburstSegment& segment : scene.segments)
        m_paths.push_back(segmentPath(segment, scene.geometry->center));
}

void SunburstPainter::paint(QPainter& painter, const SunburstScene& scene)
{
    if (!scene.geometry)
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (scene.segments.empty()) {
        paintCenterDisc(painter, scene);
        paintEmptyState(painter, scene);
        return;
    }
    const bool dark = isDark(scene.scheme);
    const QColor outline = dark ? black(0.45) : white(0.65);
    const QColor hoverFill = dark ? white(0.1) : white(0.22);
    const QPen hoverPen(dark ? white(0.85) : black(0.6), 2);
    const QPen filterPen(withOpacity(scene.accent, 0.85), 1.5);
    const QPen outlinePen(outline, 0.5);
    const bool filterActive = !scene.filter.isEmpty();
    const MapPoint center = scene.geometry->center;
    preparePaths(scene);

    for (std::size_t i = 0; i < scene.segments.size(); ++i) {
        const SunburstSegment& segment = scene.segments[i];
        const FileNode* node = scene.index ? scene.index->find(segment.nodeID) : nullptr;
        if (!node)
            continue;
        const RgbColor base =
            scene.colorMode == ColorMode::category
                ? TreemapColorPalette::colorForTopLevelIndex(segment.topLevelIndex, segment.ring, scene.scheme)
                : TreemapColorPalette::colorForFileType(node->isDirectory(), node->name(), segment.ring, scene.scheme);
        const bool matches = filterActive && m_names.of(*node).contains(scene.filter, Qt::CaseInsensitive);
        const double opacity = !filterActive || matches ? 1.0 : kDimmed;
        const bool hovered = scene.hoveredId && *scene.hoveredId == segment.nodeID;

        const QPainterPath& path = m_paths[i];
        painter.fillPath(path, fromRgb(base, opacity));
        painter.strokePath(path, outlinePen);
        if (hovered) {
            painter.fillPath(path, hoverFill);
            painter.strokePath(path, hoverPen);
        }
        if (matches)
            painter.strokePath(path, filterPen);
        if (opacity > 0.5 && hasRoomForLabel(segment))
            paintLabel(painter, scene, segment, *node, center);
    }
    paintCenterDisc(painter, scene);
}

void SunburstPainter::paintLabel(QPainter& painter, const SunburstScene& scene, const SunburstSegment& segment,
                                 const FileNode& node, MapPoint center)
{
    const double thickness = segment.outerRadius - segment.innerRadius;
    const double sweep = segment.endAngle - segment.startAngle;
    const double midRadius = (segment.innerRadius + segment.outerRadius) * 0.5;
    const double arc = sweep * midRadius;
    const double percentage =
        scene.totalSize != 0 ? static_cast<double>(node.size()) / static_cast<double>(scene.totalSize) * 100 : 0;
    const bool inner = segment.ring == 0;
    const QColor nameColor = isDark(scene.scheme) ? white(0.95) : black(0.88);

    const QSizeF proposal(std::min(2.4 * thickness, arc - 8), thickness);
    const MapTextCache::Block& name =
        m_text.measure(MapFont::montserrat(inner ? 13 : 11, QFont::Medium), m_names.of(node), proposal);
    const MapTextCache::Block& pct =
        m_text.measure(MapFont::mono(inner ? 12 : 10), MapText::formatPercent(percentage), proposal);
    const double nameHeight = name.size.height();
    const double pctHeight = pct.size.height();
    const double block = nameHeight + (pctHeight > 0 ? pctHeight + 2 : 0);

    const double mid = (segment.startAngle + segment.endAngle) * 0.5;
    const QPointF anchor = pointAt(center, midRadius, mid + kDrawOffset);
    painter.save();
    painter.translate(anchor);
    painter.rotate(degrees(labelRotation(mid)));
    MapTextCache::draw(painter, name, QRectF(-name.size.width() * 0.5, -block * 0.5, name.size.width(), nameHeight),
                       nameColor);
    if (pctHeight > 0 && block - nameHeight >= 8)
        MapTextCache::draw(painter, pct,
                           QRectF(-pct.size.width() * 0.5, -block * 0.5 + nameHeight + 2, pct.size.width(), pctHeight),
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
    const QRectF disc(g.center.x - R, g.center.y - R, 2 * R, 2 * R);
    painter.setPen(QPen(dark ? white(0.18) : black(0.18), 1));
    painter.setBrush(dark ? grey(0.1) : grey(0.97));
    painter.drawEllipse(disc);
    if (!scene.displayRoot)
        return;

    const bool large = R >= 48;
    const QSizeF proposal(1.6 * R, 200);
    const MapTextCache::Block& name =
        m_text.measure(MapFont::montserrat(large ? 13 : 11, QFont::Medium), m_names.of(*scene.displayRoot), proposal);
    const MapTextCache::Block& size =
        m_text.measure(MapFont::mono(large ? 11 : 10), MapText::sizeText(scene.displayRoot->size()), proposal);
    double block = name.size.height() + size.size.height() + 2;
    const MapTextCache::Block* hint = nullptr;
    if (scene.canDrillUp && R >= 32) {
        hint = &m_text.measure(MapFont::montserrat(9, QFont::Medium), QStringLiteral("↑ Back"), proposal);
        block += hint->size.height() + 4;
    }
    const double top = g.center.y - block * 0.5;
    const double cx = g.center.x;
    MapTextCache::draw(painter, name,
                       QRectF(cx - name.size.width() * 0.5, top, name.size.width(), name.size.height()),
                       dark ? white(0.92) : black(0.88));
    MapTextCache::draw(painter, size,
                       QRectF(cx - size.size.width() * 0.5, top + name.size.height() + 2, size.size.width(),
                              size.size.height()),
                       dark ? white(0.55) : black(0.55));
    if (hint && hint->size.width() > 0)
        MapTextCache::draw(painter, *hint,
                           QRectF(cx - hint->size.width() * 0.5, top + name.size.height() + size.size.height() + 6,
                                  hint->size.width(), hint->size.height()),
                           scene.accent);
}

void SunburstPainter::paintEmptyState(QPainter& painter, const SunburstScene& scene)
{
    const MapEmptyState state = MapEmptyState::forScan(scene.lastScanSkipped, scene.hasFullDiskAccess);
    const double W = scene.size.width();
    const double H = scene.size.height();
    const SunburstGeometry& g = *scene.geometry;
    const QColor color = isDark(scene.scheme) ? grey(0.6) : grey(0.45);
    const MapTextCache::Block& title = m_text.measure(MapFont::montserrat(14, QFont::Medium), state.title, QSizeF(W, H));
    const QRectF titleRect((W - title.size.width()) * 0.5, g.center.y + g.centerRadius + 24, title.size.width(),
                           title.size.height());
    MapTextCache::draw(painter, title, titleRect, color);
    if (state.subtitle.isEmpty())
        return;
    const MapTextCache::Block& subtitle =
        m_text.measure(MapFont::montserrat(11), state.subtitle, QSizeF(std::min(W - 32, 420.0), H));
    MapTextCache::draw(painter, subtitle,
                       QRectF((W - subtitle.size.width()) * 0.5, titleRect.bottom() + 6, subtitle.size.width(),
                              subtitle.size.height()),
                       withOpacity(color, 0.85));
}

} // namespace vostrand
