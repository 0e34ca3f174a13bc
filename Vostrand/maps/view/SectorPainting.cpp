#include "Vostrand/maps/view/SectorPainting.h"

#include "Vostrand/maps/view/DirectTarget.h"
#include "Vostrand/maps/view/PixelBlend.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vostrand {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTurn = 2 * kPi;
// A pixel whose centre is at least this far from a straight edge lies wholly on one side of it.
constexpr double kHalfDiagonal = 0.70711;
// Below this inner radius (in device pixels) the edges meet too close to the centre for the per-edge coverage.
constexpr double kSmallestDirectInnerRadius = 4;
constexpr std::size_t kMaxLayers = 8;
constexpr int kRowsAhead = 3;

double degrees(double radians)
{
    return radians * 180 / kPi;
}

// The share of a unit pixel on the inner side of a straight edge, for the pixel centre at signed distance d from
// the edge (positive inside): the exact area, a ramp whose shape depends on the edge's slope. With the edge's unit
// normal (a, b), a the larger component and t = b / a, the share depends only on t and d / a; it is tabulated once
// for 17 slopes and steps of 1/64 of d / a.
class EdgeRamps {
public:
    static constexpr int kSlopes = 16;
    static constexpr int kSteps = 64;

    static const EdgeRamps& instance()
    {
        static const EdgeRamps ramps;
        return ramps;
    }
    const float* row(double t) const { return m_rows[static_cast<int>(t * kSlopes + 0.5)].data(); }

private:
    EdgeRamps()
    {
        for (int s = 0; s <= kSlopes; ++s) {
            const double t = static_cast<double>(s) / kSlopes;
            // In units of the larger component: the pixel reaches (1 + t) / 2 across the edge, the middle part of
            // its profile (1 - t) / 2 either side.
            const double u = (1 + t) * 0.5;
            const double v = (1 - t) * 0.5;
            for (int i = 0; i <= 2 * kSteps; ++i) {
                const double d = static_cast<double>(i - kSteps) / kSteps;
                double c;
                if (d >= u)
                    c = 1;
                else if (d <= -u)
                    c = 0;
                else if (d > v)
                    c = 1 - (u - d) * (u - d) / (2 * t);
                else if (d < -v)
                    c = (u + d) * (u + d) / (2 * t);
                else
                    c = 0.5 + d;
                m_rows[s][i] = static_cast<float>(c);
            }
        }
    }
    std::array<std::array<float, 2 * kSteps + 1>, kSlopes + 1> m_rows;
};

// One edge's ramp: the share of the pixel inside at signed distance d.
struct EdgeSlope {
    const float* ramp = nullptr;
    double scale = EdgeRamps::kSteps;

    EdgeSlope() = default;
    EdgeSlope(double nx, double ny)
    {
        nx = std::abs(nx);
        ny = std::abs(ny);
        const double a = std::max(nx, ny);
        const double b = std::min(nx, ny);
        ramp = EdgeRamps::instance().row(a > 0 ? b / a : 0);
        scale = a > 0 ? EdgeRamps::kSteps / a : EdgeRamps::kSteps;
    }

    double coverage(double d) const
    {
        const double i = std::clamp(d * scale + (EdgeRamps::kSteps + 0.5), 0.0, 2.0 * EdgeRamps::kSteps);
        return ramp[static_cast<int>(i)];
    }
};

std::uint32_t toFixed(double coverage)
{
    return static_cast<std::uint32_t>(std::clamp(coverage, 0.0, 1.0) * 256 + 0.5);
}

// The device rectangle the segment can touch, `margin` wider on every side.
QRectF boundsOf(double cx, double cy, double ri, double ro, double start, double sweep, double margin)
{
    double left = cx + ro;
    double right = cx - ro;
    double top = cy + ro;
    double bottom = cy - ro;
    const auto include = [&](double radius, double angle) {
        const double x = cx + radius * std::cos(angle);
        const double y = cy + radius * std::sin(angle);
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    };
    include(ri, start);
    include(ro, start);
    include(ri, start + sweep);
    include(ro, start + sweep);
    // The outer arc's extremes: every quarter turn the segment passes.
    const double firstQuarter = std::ceil(start / (kPi / 2)) * (kPi / 2);
    for (double a = firstQuarter; a < start + sweep; a += kPi / 2)
        include(ro, a);
    return QRectF(QPointF(left - margin, top - margin), QPointF(right + margin, bottom + margin));
}

// Sorted, disjoint closed intervals of a pixel centre's offset from the ring's centre along one row.
struct Spans {
    static constexpr double kFar = 1e9;
    std::array<double, 8> lo;
    std::array<double, 8> hi;
    int count = 0;

    void add(double a, double b)
    {
        if (a <= b && count < 8) {
            lo[count] = a;
            hi[count] = b;
            ++count;
        }
    }
    static Spans all()
    {
        Spans s;
        s.add(-kFar, kFar);
        return s;
    }
    // Where k * x + m >= t, given 1 / k (0 for a k of 0).
    static Spans atLeast(double inverseK, double m, double t)
    {
        Spans s;
        if (inverseK > 0)
            s.add((t - m) * inverseK, kFar);
        else if (inverseK < 0)
            s.add(-kFar, (t - m) * inverseK);
        else if (m >= t)
            s.add(-kFar, kFar);
        return s;
    }
    // Where the offset's distance from the centre, with `y2` the row's squared offset, lies between the radii.
    static Spans ring(double y2, double inner2, double outer2)
    {
        Spans s;
        if (!(outer2 > y2))
            return s;
        const double outer = std::sqrt(outer2 - y2);
        if (inner2 > y2) {
            const double inner = std::sqrt(inner2 - y2);
            s.add(-outer, -inner);
            s.add(inner, outer);
        } else {
            s.add(-outer, outer);
        }
        return s;
    }
    friend Spans operator&(const Spans& a, const Spans& b)
    {
        Spans out;
        int i = 0;
        int j = 0;
        while (i < a.count && j < b.count) {
            out.add(std::max(a.lo[i], b.lo[j]), std::min(a.hi[i], b.hi[j]));
            if (a.hi[i] < b.hi[j])
                ++i;
            else
                ++j;
        }
        return out;
    }
    // The union of two sets of at most one interval each.
    friend Spans operator|(const Spans& a, const Spans& b)
    {
        if (a.count == 0)
            return b;
        if (b.count == 0)
            return a;
        const bool aFirst = a.lo[0] <= b.lo[0];
        const Spans& first = aFirst ? a : b;
        const Spans& second = aFirst ? b : a;
        Spans out;
        if (second.lo[0] <= first.hi[0]) {
            out.add(first.lo[0], std::max(first.hi[0], second.hi[0]));
        } else {
            out.add(first.lo[0], first.hi[0]);
            out.add(second.lo[0], second.hi[0]);
        }
        return out;
    }
};

} // namespace

SectorPainting::SectorPainting(QPainter& painter)
    : SectorPainting(painter, DirectTarget::of(painter))
{
}

SectorPainting::SectorPainting(QPainter& painter, const DirectTarget& target)
    : m_painter(painter)
{
    const QTransform& t = target.transform;
    if (target.image && t.type() <= QTransform::TxScale && t.m11() > 0 && t.m11() == t.m22()) {
        m_image = target.image;
        m_transform = t;
        m_bounds = target.bounds;
    }
}

QPainterPath SectorPainting::path(const AnnularSector& sector)
{
    const double s = sector.startAngle;
    const double e = sector.endAngle;
    const double ro = sector.outerRadius;
    const double ri = sector.innerRadius;
    const QPointF c = sector.center;
    const QRectF outer(c.x() - ro, c.y() - ro, 2 * ro, 2 * ro);
    const QRectF inner(c.x() - ri, c.y() - ri, 2 * ri, 2 * ri);
    // Qt counts arc angles in degrees counter-clockwise on screen; canvas angles grow clockwise, so both flip sign.
    QPainterPath path;
    path.arcMoveTo(outer, -degrees(s));
    path.arcTo(outer, -degrees(s), -degrees(e - s));
    // arcTo draws the line to the inner arc's start itself: a line to a separately worked out point would leave a
    // sliver of a segment there, and a stroke's mitre on it sticks out.
    if (ri > 0)
        path.arcTo(inner, -degrees(e), degrees(e - s));
    else
        path.lineTo(c);
    path.closeSubpath();
    return path;
}

void SectorPainting::paint(const AnnularSector& sector, std::span<const Layer> layers)
{
    if (layers.empty())
        return;
    if (!m_image || !paintDirect(sector, false, layers))
        paintWithPainter(path(sector), layers);
}

void SectorPainting::paintRing(QPointF center, double innerRadius, double outerRadius, std::span<const Layer> layers)
{
    if (layers.empty())
        return;
    const AnnularSector ring{center, innerRadius, outerRadius, 0, kTurn};
    if (m_image && paintDirect(ring, true, layers))
        return;
    QPainterPath path;
    path.addEllipse(center, outerRadius, outerRadius);
    if (innerRadius > 0)
        path.addEllipse(center, innerRadius, innerRadius);
    paintWithPainter(path, layers);
}

void SectorPainting::paintWithPainter(const QPainterPath& path, std::span<const Layer> layers)
{
    for (const Layer& layer : layers) {
        if (layer.strokeWidth > 0)
            m_painter.strokePath(path, QPen(layer.color, layer.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        else
            m_painter.fillPath(path, layer.color);
    }
}

bool SectorPainting::paintDirect(const AnnularSector& sector, bool wholeRing, std::span<const Layer> layers)
{
    const double scale = m_transform.m11();
    const QPointF center = m_transform.map(sector.center);
    const double cx = center.x();
    const double cy = center.y();
    const double ri = sector.innerRadius * scale;
    const double ro = sector.outerRadius * scale;
    const double start = sector.startAngle;
    const double sweep = std::min(sector.endAngle - sector.startAngle, kTurn);
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(ri) || !std::isfinite(ro) ||
        !std::isfinite(start) || !(sweep > 0) || !(ro > ri) || ri < 0 ||
        (!wholeRing && ri < kSmallestDirectInnerRadius) || layers.size() > kMaxLayers)
        return false;
    const double end = start + sweep;
    const bool wide = sweep > kPi;

    // Each layer's shape: the segment itself for a fill, grown and shrunk by half the pen for a stroke (the
    // stroke is what lies between the two).
    std::array<std::uint32_t, kMaxLayers> colors{};
    std::array<double, kMaxLayers> halfWidths{};
    double reach = kHalfDiagonal;
    std::uint32_t deepColor = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        colors[i] = qPremultiply(layers[i].color.rgba());
        halfWidths[i] = layers[i].strokeWidth > 0 ? layers[i].strokeWidth * scale * 0.5 : 0;
        if (!std::isfinite(halfWidths[i]))
            return false;
        reach = std::max(reach, halfWidths[i] + kHalfDiagonal);
        if (halfWidths[i] == 0)
            deepColor = PixelBlend::over(deepColor, colors[i]);
    }

    const QRectF box = boundsOf(cx, cy, ri, ro, start, sweep, reach + 1) & m_bounds;
    if (box.isEmpty())
        return true;
    const int firstColumn = static_cast<int>(std::floor(box.left()));
    const int lastColumn = static_cast<int>(std::ceil(box.right())) - 1;
    const int firstRow = static_cast<int>(std::floor(box.top()));
    const int lastRow = static_cast<int>(std::ceil(box.bottom())) - 1;

    // The start edge bounds the side the segment turns into (clockwise), the end edge the side it comes from.
    const double sx = std::cos(start);
    const double sy = std::sin(start);
    const double ex = std::cos(end);
    const double ey = std::sin(end);
    const EdgeSlope startSlope(sy, sx);
    const EdgeSlope endSlope(ey, ex);

    const double outerReach2 = (ro + reach) * (ro + reach);
    const double innerReach = std::max(0.0, ri - reach);
    const double innerReach2 = innerReach * innerReach;
    const double outerDeep = ro - reach;
    const double outerDeep2 = outerDeep > 0 ? outerDeep * outerDeep : -1;
    const double innerDeep2 = (ri + reach) * (ri + reach);

    // The distinct grown and shrunk shapes the layers need, and per layer which of them it takes.
    std::array<double, kMaxLayers * 2 + 1> grows{};
    std::size_t growCount = 0;
    const auto growIndex = [&](double grow) {
        for (std::size_t k = 0; k < growCount; ++k) {
            if (grows[k] == grow)
                return k;
        }
        grows[growCount] = grow;
        return growCount++;
    };
    std::array<std::size_t, kMaxLayers> outerShape{};
    std::array<std::size_t, kMaxLayers> innerShape{};
    for (std::size_t i = 0; i < layers.size(); ++i) {
        outerShape[i] = growIndex(halfWidths[i]);
        innerShape[i] = halfWidths[i] > 0 ? growIndex(-halfWidths[i]) : outerShape[i];
    }

    // One pixel near an edge: each shape's coverage, then the layers blended in order.
    const auto paintEdgePixel = [&](std::uint32_t* pixel, double px, double py, double py2) __attribute__((always_inline)) {
        const double r2 = px * px + py2;
        if (r2 > outerReach2 || r2 < innerReach2)
            return;
        const bool radialDeep = r2 <= outerDeep2 && r2 >= innerDeep2;
        // Signed distances to the edges' lines, positive on the segment's side; an edge counts as near only on
        // its own half of the line, not on the half beyond the centre.
        const double ps = sx * py - sy * px;
        const double pe = px * ey - py * ex;
        const bool nearStart = !wholeRing && std::abs(ps) < reach && sx * px + sy * py > 0;
        const bool nearEnd = !wholeRing && std::abs(pe) < reach && ex * px + ey * py > 0;
        bool member = true;
        if (!nearStart && !nearEnd) {
            member = wholeRing || (wide ? (ps >= 0 || pe >= 0) : (ps >= 0 && pe >= 0));
            if (!member)
                return;
        }
        if (radialDeep && nearStart != nearEnd) {
            // Near one straight edge only, as most edge pixels are: each layer's share straight from its ramp.
            const EdgeSlope& slope = nearStart ? startSlope : endSlope;
            const double at = (nearStart ? ps : pe) * slope.scale + (EdgeRamps::kSteps + 0.5);
            const auto share = [&](double steps) {
                return slope.ramp[static_cast<int>(std::clamp(steps, 0.0, 2.0 * EdgeRamps::kSteps))];
            };
            std::uint32_t value = *pixel;
            for (std::size_t i = 0; i < layers.size(); ++i) {
                const double half = halfWidths[i] * slope.scale;
                const double c = half > 0 ? share(at + half) - share(at - half) : share(at);
                const std::uint32_t fixed = toFixed(c);
                if (fixed > 0)
                    value = PixelBlend::over(value, colors[i], fixed);
            }
            *pixel = value;
            return;
        }
        double r = 0;
        EdgeSlope radial;
        if (!radialDeep) {
            r = std::sqrt(r2);
            // The normal's components in proportion: the circle's own radius drops out.
            radial = EdgeSlope(px, py);
            if (r > 0)
                radial.scale *= r;
        }
        std::array<double, kMaxLayers * 2 + 1> shapes;
        for (std::size_t k = 0; k < growCount; ++k) {
            const double grow = grows[k];
            double ringCoverage = 1;
            if (!radialDeep) {
                const double outer = radial.coverage(ro + grow - r);
                const double inner = ri > 0 && ri - grow > 0 ? radial.coverage(r - (ri - grow)) : 1;
                ringCoverage = std::max(0.0, outer + inner - 1);
            }
            double wedge = 1;
            if (nearStart && nearEnd) {
                const double both = startSlope.coverage(ps + grow) + endSlope.coverage(pe + grow);
                wedge = wide ? std::min(1.0, both) : std::max(0.0, both - 1);
            } else if (nearStart) {
                wedge = startSlope.coverage(ps + grow);
            } else if (nearEnd) {
                wedge = endSlope.coverage(pe + grow);
            }
            shapes[k] = ringCoverage * wedge;
        }
        std::uint32_t value = *pixel;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const double c = halfWidths[i] > 0 ? shapes[outerShape[i]] - shapes[innerShape[i]] : shapes[outerShape[i]];
            const std::uint32_t fixed = toFixed(c);
            if (fixed > 0)
                value = PixelBlend::over(value, colors[i], fixed);
        }
        *pixel = value;
    };

    const double inverseStartSlope = std::abs(sy) > 1e-12 ? -1 / sy : 0;
    const double inverseEndSlope = std::abs(ey) > 1e-12 ? 1 / ey : 0;
    // Where along a row the wedge holds with `margin` to spare (a negative margin: where it may touch).
    const auto wedgeSpans = [&](double py, double margin) {
        if (wholeRing)
            return Spans::all();
        const Spans afterStart = Spans::atLeast(inverseStartSlope, sx * py, margin);
        const Spans beforeEnd = Spans::atLeast(inverseEndSlope, -ex * py, margin);
        return wide ? (afterStart | beforeEnd) : (afterStart & beforeEnd);
    };
    // The first and last pixel whose centre lies in [lo, hi].
    const auto firstPixel = [&](double lo) { return static_cast<int>(std::ceil(std::max(lo, -1e8) + cx - 0.5)); };
    const auto lastPixel = [&](double hi) { return static_cast<int>(std::floor(std::min(hi, 1e8) + cx - 0.5)); };

    Spans columns;
    columns.add(firstColumn + 0.5 - cx, lastColumn + 0.5 - cx);
    const auto bytesPerLine = m_image->bytesPerLine();
    uchar* const bits = m_image->bits();
    for (int y = firstRow; y <= lastRow; ++y) {
        const double py = y + 0.5 - cy;
        const double py2 = py * py;
        const Spans candidates = Spans::ring(py2, innerReach2, outerReach2) & wedgeSpans(py, -reach) & columns;
        if (candidates.count == 0)
            continue;
        const Spans deep = Spans::ring(py2, innerDeep2, outerDeep2) & wedgeSpans(py, reach);
        auto* line = reinterpret_cast<std::uint32_t*>(bits + static_cast<qsizetype>(y) * bytesPerLine);
        // The rows a few ahead start and end about where this one does: ask for their pixels now, so the edges do
        // not wait on memory.
        if (y + kRowsAhead <= lastRow) {
            const auto* ahead = reinterpret_cast<const std::uint32_t*>(
                bits + static_cast<qsizetype>(y + kRowsAhead) * bytesPerLine);
            for (int c = 0; c < candidates.count; ++c) {
                __builtin_prefetch(ahead + std::max(firstColumn, firstPixel(candidates.lo[c])), 1);
                __builtin_prefetch(ahead + std::min(lastColumn, lastPixel(candidates.hi[c])), 1);
            }
        }
        for (int c = 0; c < candidates.count; ++c) {
            const int last = lastPixel(candidates.hi[c]);
            int x = firstPixel(candidates.lo[c]);
            for (int d = 0; d < deep.count && x <= last; ++d) {
                const int deepFirst = std::max(x, firstPixel(deep.lo[d]));
                const int deepLast = std::min(last, lastPixel(deep.hi[d]));
                if (deepFirst > deepLast)
                    continue;
                for (; x < deepFirst; ++x)
                    paintEdgePixel(line + x, x + 0.5 - cx, py, py2);
                PixelBlend::overSpan(line + deepFirst, deepLast - deepFirst + 1, deepColor);
                x = deepLast + 1;
            }
            for (; x <= last; ++x)
                paintEdgePixel(line + x, x + 0.5 - cx, py, py2);
        }
    }
    return true;
}

} // namespace vostrand
