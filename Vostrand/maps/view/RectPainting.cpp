#include "Vostrand/maps/view/RectPainting.h"

#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vostrand {

namespace {

// Source-over of a premultiplied colour at `coverage` (0...256) onto a premultiplied 32-bit pixel.
inline std::uint32_t blendPixel(std::uint32_t dst, std::uint32_t src, std::uint32_t coverage)
{
    if (coverage < 256) {
        // Scale the source by the coverage, two channels at a time.
        const std::uint32_t rb = ((src & 0x00ff00ff) * coverage >> 8) & 0x00ff00ff;
        const std::uint32_t ag = (((src >> 8) & 0x00ff00ff) * coverage) & 0xff00ff00;
        src = rb | ag;
    }
    const std::uint32_t inverse = 255 - (src >> 24);
    if (inverse == 0)
        return src;
    std::uint32_t rb = (dst & 0x00ff00ff) * inverse;
    rb = ((rb + ((rb >> 8) & 0x00ff00ff) + 0x00800080) >> 8) & 0x00ff00ff;
    std::uint32_t ag = ((dst >> 8) & 0x00ff00ff) * inverse;
    ag = (ag + ((ag >> 8) & 0x00ff00ff) + 0x00800080) & 0xff00ff00;
    return src + (rb | ag);
}

// The share of the unit cell [i, i + 1) that [from, to) covers.
inline double cellCoverage(int i, double from, double to)
{
    return std::max(0.0, std::min<double>(to, i + 1) - std::max<double>(from, i));
}

} // namespace

RectPainting::RectPainting(QPainter& painter)
    : m_painter(painter)
    , m_transform(painter.transform())
{
    auto* image = dynamic_cast<QImage*>(painter.device());
    const bool pixelsUsable = image && (image->format() == QImage::Format_ARGB32_Premultiplied ||
                                        image->format() == QImage::Format_RGB32);
    if (!pixelsUsable || m_transform.type() > QTransform::TxScale ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return;
    m_bounds = QRectF(0, 0, image->width(), image->height());
    if (painter.hasClipping()) {
        // A plain rectangular clip (as a painted item's dirty area) only narrows the bounds.
        const QRegion clip = painter.clipRegion();
        if (clip.rectCount() > 1)
            return;
        m_bounds &= m_transform.mapRect(QRectF(clip.boundingRect()));
    }
    m_image = image;
}

void RectPainting::fill(const QRectF& rect, const QColor& color)
{
    if (!(rect.width() > 0) || !(rect.height() > 0) || color.alpha() == 0)
        return;
    if (m_image)
        blend(m_transform.mapRect(rect), color);
    else
        m_painter.fillRect(rect, color);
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

void RectPainting::blend(const QRectF& r, const QColor& color)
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
    // Columns fully inside share one coverage per row.
    const int innerFirst = static_cast<int>(std::ceil(x0));
    const int innerLast = static_cast<int>(std::floor(x1)) - 1;
    const int firstRow = static_cast<int>(std::floor(y0));
    const int lastRow = static_cast<int>(std::ceil(y1)) - 1;
    const auto toFixed = [](double coverage) { return static_cast<std::uint32_t>(std::lround(coverage * 256)); };

    for (int y = firstRow; y <= lastRow; ++y) {
        const double rowCoverage = cellCoverage(y, y0, y1);
        auto* line = reinterpret_cast<std::uint32_t*>(m_image->scanLine(y));
        for (int x = firstColumn; x <= lastColumn && x < innerFirst; ++x)
            line[x] = blendPixel(line[x], src, toFixed(rowCoverage * cellCoverage(x, x0, x1)));
        if (innerFirst <= innerLast) {
            const std::uint32_t coverage = toFixed(rowCoverage);
            if (coverage >= 256 && (src >> 24) == 255) {
                std::fill(line + innerFirst, line + innerLast + 1, src);
            } else if (coverage > 0) {
                for (int x = innerFirst; x <= innerLast; ++x)
                    line[x] = blendPixel(line[x], src, coverage);
            }
        }
        for (int x = std::max(innerLast + 1, innerFirst); x <= lastColumn; ++x)
            line[x] = blendPixel(line[x], src, toFixed(rowCoverage * cellCoverage(x, x0, x1)));
    }
}

} // namespace vostrand
