/*
 * Maps rectangles to device pixels and blends a premultiplied colour into each pixel by the share
 * of it that lies inside. fill() and outline() end in blend() when the target offers a direct
 * image and in QPainter::fillRect otherwise. fillChain() works on a direct image only: blend() or
 * single edge pixels make the partly covered rim, and PixelBlend::overChainSpan the whole pixels.
 * Both row walks step over the `covered` rectangles from left to right and rely on their order by
 * left edge.
 */
#include "Vostrand/maps/view/RectPainting.h"

#include "Vostrand/maps/view/DirectTarget.h"
#include "Vostrand/maps/view/PixelBlend.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vostrand {

namespace {

// The share of the unit cell [i, i + 1) that [from, to) covers.
inline double cellCoverage(int i, double from, double to)
{
    // For a span from 1.3 to 4.6, cell 1 gives 0.7, cell 2 gives 1 and cell 4 gives 0.6. A cell
    // outside the span would come out negative and is held at 0.
    return std::max(0.0, std::min<double>(to, i + 1) - std::max<double>(from, i));
}

} // namespace

RectPainting::RectPainting(QPainter& painter)
    : RectPainting(painter, DirectTarget::of(painter))
{
}

RectPainting::RectPainting(QPainter& painter, const DirectTarget& target)
    : m_painter(painter)
{
    // Up to a scale, a rectangle stays axis-aligned in device space, which the coverage arithmetic
    // relies on. Otherwise m_image stays null and m_transform the identity, so fill() goes to the
    // painter.
    if (target.image && target.transform.type() <= QTransform::TxScale) {
        m_image = target.image;
        m_transform = target.transform;
        m_bounds = target.bounds;
    }
}

void RectPainting::fill(const QRectF& rect, const QColor& color)
{
    fill(rect, color, {});
}

void RectPainting::fill(const QRectF& rect, const QColor& color, std::span<const QRect> covered)
{
    // The negated comparisons turn away a NaN size along with zero and negative ones.
    if (!(rect.width() > 0) || !(rect.height() > 0) || color.alpha() == 0)
        return;
    // Only the direct path honours `covered`; the painter fills the whole rectangle.
    if (m_image)
        blend(m_transform.mapRect(rect), qPremultiply(color.rgba()), covered);
    else
        m_painter.fillRect(rect, color);
}

QRect RectPainting::wholePixels(const QRectF& rect) const
{
    const QRectF d = m_transform.mapRect(rect);
    // The 1e8 limits keep the casts to int below in range.
    if (!(d.width() >= 1) || !(d.height() >= 1) || std::abs(d.left()) > 1e8 || std::abs(d.top()) > 1e8 ||
        d.width() > 1e8 || d.height() > 1e8)
        return {};
    // Edges at 1.3 and 4.6 give columns 2 to 3: ceil(1.3) is 2, and floor(4.6) - 1 is 3 because
    // QRect's right and bottom are inclusive.
    return QRect(QPoint(static_cast<int>(std::ceil(d.left())), static_cast<int>(std::ceil(d.top()))),
                 QPoint(static_cast<int>(std::floor(d.right())) - 1, static_cast<int>(std::floor(d.bottom())) - 1));
}

QRect RectPainting::touchedPixels(const QRectF& rect) const
{
    const QRectF d = m_transform.mapRect(rect);
    if (!(d.width() > 0) || !(d.height() > 0) || std::abs(d.left()) > 1e8 || std::abs(d.top()) > 1e8 ||
        d.width() > 1e8 || d.height() > 1e8)
        return {};
    // Rounded outwards instead, so the same 1.3 and 4.6 give columns 1 to 4.
    return QRect(QPoint(static_cast<int>(std::floor(d.left())), static_cast<int>(std::floor(d.top()))),
                 QPoint(static_cast<int>(std::ceil(d.right())) - 1, static_cast<int>(std::ceil(d.bottom())) - 1));
}

void RectPainting::fillChain(const QRectF& rect, std::span<const std::uint32_t> chain, std::span<const QRect> covered)
{
    // Without a direct image nothing is drawn and nothing is reported, so a caller has to check
    // isDirect() first.
    if (!m_image || chain.empty() || !(rect.width() > 0) || !(rect.height() > 0))
        return;
    const QRect writable(QPoint(static_cast<int>(std::ceil(m_bounds.left())), static_cast<int>(std::ceil(m_bounds.top()))),
                         QPoint(static_cast<int>(std::floor(m_bounds.right())) - 1,
                                static_cast<int>(std::floor(m_bounds.bottom())) - 1));
    const QRectF d = m_transform.mapRect(rect);
    const QRect inner = wholePixels(rect).intersected(writable);
    // No pixel is both whole and writable, so only the tile's own colour is left to blend, at each
    // pixel's share.
    if (inner.isEmpty()) {
        blend(d, chain.back(), covered);
        return;
    }
    const auto bytesPerLine = m_image->bytesPerLine();
    uchar* const bits = m_image->bits();
    const auto lineAt = [&](int y) {
        return reinterpret_cast<std::uint32_t*>(bits + static_cast<qsizetype>(y) * bytesPerLine);
    };
    // Shared by the rows of this call but not beyond it, as the memo does not record which chain
    // its result belongs to.
    PixelBlend::ChainMemo memo;
    // The edge columns are written below without clipping, so this way is open only when every
    // touched pixel is writable.
    if (covered.empty() && writable.contains(touchedPixels(rect))) {
        // A tile with nothing inside (most are files): each row's edge pixels and inner span in one go.
        const std::uint32_t own = chain.back();
        // These two strips take the corners too, so the row loop keeps to the inner rows. An edge
        // already on a pixel boundary gives an empty strip, which blend() drops.
        blend(QRectF(QPointF(d.left(), d.top()), QPointF(d.right(), inner.top())), own, {});
        blend(QRectF(QPointF(d.left(), inner.bottom() + 1), QPointF(d.right(), d.bottom())), own, {});
        const auto toFixed = [](double coverage) { return static_cast<std::uint32_t>(coverage * 256 + 0.5); };
        // With d.left() at 1.3 and inner.left() at 2 the share is 0.7, which becomes 179 of 256.
        const std::uint32_t leftCoverage = toFixed(inner.left() - d.left());
        const std::uint32_t rightCoverage = toFixed(d.right() - (inner.right() + 1));
        // An edge on a pixel boundary has no partial column, and touching one anyway could reach
        // outside the writable pixels, for instance column -1.
        const bool left = d.left() < inner.left();
        const bool right = d.right() > inner.right() + 1;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            std::uint32_t* line = lineAt(y);
            if (left)
                line[inner.left() - 1] = PixelBlend::over(line[inner.left() - 1], own, leftCoverage);
            PixelBlend::overChainSpan(line + inner.left(), inner.width(), chain.data(), chain.size(), memo);
            if (right)
                line[inner.right() + 1] = PixelBlend::over(line[inner.right() + 1], own, rightCoverage);
        }
        return;
    }
    if (inner != wholePixels(rect)) {
        // Cut by the device's edge: the ring with the inner pixels left out.
        std::vector<QRect> holes(covered.begin(), covered.end());
        // blend() stops at the first hole that starts past its last column, so the list must stay
        // sorted by left edge. Holes further right inside `inner` are then skipped, as the walk
        // has already passed them.
        holes.insert(std::upper_bound(holes.begin(), holes.end(), inner,
                                      [](const QRect& a, const QRect& b) { return a.left() < b.left(); }),
                     inner);
        blend(d, chain.back(), holes);
    } else {
        // The edge ring first, as four strips around the whole pixels (each pixel at the share the whole
        // rectangle would give it); what `covered` leaves out lies inside.
        const double left = inner.left();
        const double right = inner.right() + 1;
        // The corners belong to the top and bottom strips and the side strips run over the inner
        // rows only, so no pixel is blended twice.
        blend(QRectF(QPointF(d.left(), d.top()), QPointF(d.right(), inner.top())), chain.back(), {});
        blend(QRectF(QPointF(d.left(), inner.bottom() + 1), QPointF(d.right(), d.bottom())), chain.back(), {});
        blend(QRectF(QPointF(d.left(), inner.top()), QPointF(left, inner.bottom() + 1)), chain.back(), {});
        blend(QRectF(QPointF(right, inner.top()), QPointF(d.right(), inner.bottom() + 1)), chain.back(), {});
    }

    const auto compose = [&](std::uint32_t* line, int from, int to) {
        if (from <= to)
            PixelBlend::overChainSpan(line + from, to - from + 1, chain.data(), chain.size(), memo);
    };
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        std::uint32_t* line = lineAt(y);
        // The first column not yet dealt with. With inner columns 2 to 9 and a hole at 4 to 5,
        // columns 2 to 3 are composed, x moves to 6, and the call after the loop does 6 to 9.
        int x = inner.left();
        for (const QRect& hole : covered) {
            if (y < hole.top() || y > hole.bottom() || hole.right() < x)
                continue;
            if (hole.left() > inner.right())
                break;
            compose(line, x, std::min(hole.left() - 1, inner.right()));
            x = hole.right() + 1;
        }
        compose(line, x, inner.right());
    }
}

void RectPainting::outline(const QRectF& rect, const QColor& color, double width)
{
    const double h = width / 2;
    const QRectF outer = rect.adjusted(-h, -h, h, h);
    // Opposite sides of the stroke would meet or overlap, so the outer rectangle is filled as one.
    if (rect.width() <= width || rect.height() <= width) {
        fill(outer, color);
        return;
    }
    // For a 10 by 10 rectangle at the origin and a width of 2, the top strip spans y from -1 to 1,
    // the bottom one 9 to 11 and the sides 1 to 9, so no area is filled twice.
    fill(QRectF(outer.left(), outer.top(), outer.width(), width), color);
    fill(QRectF(outer.left(), rect.bottom() - h, outer.width(), width), color);
    fill(QRectF(outer.left(), rect.top() + h, width, rect.height() - width), color);
    fill(QRectF(rect.right() - h, rect.top() + h, width, rect.height() - width), color);
}

void RectPainting::blend(const QRectF& r, std::uint32_t src, std::span<const QRect> covered)
{
    // Clipping comes first, so the casts to int below see only coordinates within m_bounds.
    const double x0 = std::max(m_bounds.left(), r.left());
    const double y0 = std::max(m_bounds.top(), r.top());
    const double x1 = std::min(m_bounds.right(), r.right());
    const double y1 = std::min(m_bounds.bottom(), r.bottom());
    if (!(x1 > x0) || !(y1 > y0))
        return;
    const int firstColumn = static_cast<int>(std::floor(x0));
    const int lastColumn = static_cast<int>(std::ceil(x1)) - 1;
    const int firstRow = static_cast<int>(std::floor(y0));
    const int lastRow = static_cast<int>(std::ceil(y1)) - 1;
    // The share of each edge column and row the rectangle covers; the columns and rows between are covered whole.
    const double leftShare = cellCoverage(firstColumn, x0, x1);
    const double rightShare = cellCoverage(lastColumn, x0, x1);
    const double topShare = cellCoverage(firstRow, y0, y1);
    const double bottomShare = cellCoverage(lastRow, y0, y1);
    const auto toFixed = [](double coverage) { return static_cast<std::uint32_t>(coverage * 256 + 0.5); };

    const auto bytesPerLine = m_image->bytesPerLine();
    uchar* const bits = m_image->bits();
    // Columns `from` to `to` of one row, the edge columns at their share.
    const auto paintColumns = [&](std::uint32_t* line, int from, int to, double rowShare) {
        from = std::max(from, firstColumn);
        to = std::min(to, lastColumn);
        if (from > to)
            return;
        // leftShare already accounts for both edges here: 2.2 to 2.7 gives 0.5. Going on to the
        // right edge would blend the pixel twice.
        if (firstColumn == lastColumn) {
            line[firstColumn] = PixelBlend::over(line[firstColumn], src, toFixed(rowShare * leftShare));
            return;
        }
        int x = from;
        if (x == firstColumn) {
            line[x] = PixelBlend::over(line[x], src, toFixed(rowShare * leftShare));
            ++x;
        }
        // Stops short of the last column, which has its own share, or earlier where a hole cuts
        // the run.
        const int middleEnd = std::min(to, lastColumn - 1);
        if (x <= middleEnd) {
            PixelBlend::overSpan(line + x, middleEnd - x + 1, src, toFixed(rowShare));
            x = middleEnd + 1;
        }
        if (x <= to && to == lastColumn)
            line[lastColumn] = PixelBlend::over(line[lastColumn], src, toFixed(rowShare * rightShare));
    };
    const auto paintRow = [&](int y, double rowShare) {
        auto* line = reinterpret_cast<std::uint32_t*>(bits + static_cast<qsizetype>(y) * bytesPerLine);
        // The same walk as in fillChain(); paintColumns() drops the empty runs that touching or
        // overlapping holes leave.
        int x = firstColumn;
        for (const QRect& hole : covered) {
            if (y < hole.top() || y > hole.bottom() || hole.right() < x)
                continue;
            if (hole.left() > lastColumn)
                break;
            paintColumns(line, x, hole.left() - 1, rowShare);
            x = hole.right() + 1;
        }
        paintColumns(line, x, lastColumn, rowShare);
    };
    paintRow(firstRow, topShare);
    // Taken from two middle rows up, and gives the same pixels as paintRow(y, 1) would.
    if (covered.empty() && lastRow - firstRow > 2) {
        // The rows between are covered whole: their edge columns take one colour each, scaled once (thin
        // outlines are mostly edge columns).
        const std::uint32_t left = PixelBlend::scaled(src, toFixed(leftShare));
        const std::uint32_t right = PixelBlend::scaled(src, toFixed(rightShare));
        const std::uint32_t leftInverse = 255 - (left >> 24);
        const std::uint32_t rightInverse = 255 - (right >> 24);
        const int middleCount = lastColumn - firstColumn - 1;
        for (int y = firstRow + 1; y < lastRow; ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(bits + static_cast<qsizetype>(y) * bytesPerLine);
            std::uint32_t& first = line[firstColumn];
            first = leftInverse == 0 ? left : left + PixelBlend::multiplied(first, leftInverse);
            // With a single column the row is done. With two, middleCount is 0 and overSpan() does
            // nothing.
            if (firstColumn == lastColumn)
                continue;
            PixelBlend::overSpan(line + firstColumn + 1, middleCount, src);
            std::uint32_t& last = line[lastColumn];
            last = rightInverse == 0 ? right : right + PixelBlend::multiplied(last, rightInverse);
        }
    } else {
        for (int y = firstRow + 1; y < lastRow; ++y)
            paintRow(y, 1);
    }
    // Within a single pixel row, topShare already covers both the top and the bottom edge.
    if (lastRow != firstRow)
        paintRow(lastRow, bottomShare);
}

} // namespace vostrand
