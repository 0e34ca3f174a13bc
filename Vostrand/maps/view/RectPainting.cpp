#include "Vostrand/maps/view/RectPainting.h"

#include "Vostrand/maps/view/DirectTarget.h"
#include "Vostrand/maps/view/PixelBlend.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vostrand {

namespace {

// The share of the unit cell [i, i + 1) that [from, to) covers.
inline double cellCoverage(int i, double from, double to)
{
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
    if (!(rect.width() > 0) || !(rect.height() > 0) || color.alpha() == 0)
        return;
    if (m_image)
        blend(m_transform.mapRect(rect), color, covered);
    else
        m_painter.fillRect(rect, color);
}

QRect RectPainting::wholePixels(const QRectF& rect) const
{
    const QRectF d = m_transform.mapRect(rect);
    if (!(d.width() >= 1) || !(d.height() >= 1) || std::abs(d.left()) > 1e8 || std::abs(d.top()) > 1e8 ||
        d.width() > 1e8 || d.height() > 1e8)
        return {};
    return QRect(QPoint(static_cast<int>(std::ceil(d.left())), static_cast<int>(std::ceil(d.top()))),
                 QPoint(static_cast<int>(std::floor(d.right())) - 1, static_cast<int>(std::floor(d.bottom())) - 1));
}

void RectPainting::outline(const QRectF& rect, const QColor& color, double width)
{
    const double h = width / 2;
    const QRectF outer = rect.adjusted(-h, -h, h, h);
    if (rect.width() <= width || rect.height() <= width) {
        fill(outer, color);
        return;
    }
    fill(QRectF(outer.left(), outer.top(), outer.width(), width), color);
    fill(QRectF(outer.left(), rect.bottom() - h, outer.width(), width), color);
    fill(QRectF(outer.left(), rect.top() + h, width, rect.height() - width), color);
    fill(QRectF(rect.right() - h, rect.top() + h, width, rect.height() - width), color);
}

void RectPainting::blend(const QRectF& r, const QColor& color, std::span<const QRect> covered)
{
    const double x0 = std::max(m_bounds.left(), r.left());
    const double y0 = std::max(m_bounds.top(), r.top());
    const double x1 = std::min(m_bounds.right(), r.right());
    const double y1 = std::min(m_bounds.bottom(), r.bottom());
    if (!(x1 > x0) || !(y1 > y0))
        return;
    const std::uint32_t src = qPremultiply(color.rgba());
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
        if (firstColumn == lastColumn) {
            line[firstColumn] = PixelBlend::over(line[firstColumn], src, toFixed(rowShare * leftShare));
            return;
        }
        int x = from;
        if (x == firstColumn) {
            line[x] = PixelBlend::over(line[x], src, toFixed(rowShare * leftShare));
            ++x;
        }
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
    for (int y = firstRow + 1; y < lastRow; ++y)
        paintRow(y, 1);
    if (lastRow != firstRow)
        paintRow(lastRow, bottomShare);
}

} // namespace vostrand
