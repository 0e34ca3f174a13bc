#pragma once

#include "Vostrand/maps/view/DirectTarget.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QTransform>

#include <cstdint>
#include <span>

class QPainter;

namespace vostrand {

// Antialiased fills and outlines of axis-aligned rectangles, the treemap's whole geometry, drawn the fast way.
//
// Thousands of tiles per repaint make the raster engine's per-call overhead (path set-up, coverage spans, handing
// large fills to its thread pool) the main cost. When the painter draws straight into a 32-bit image with at most a
// scale and a translation, rectangles are blended into its pixels here instead: each pixel gets the colour at the
// share of its area the rectangle covers, which is what an antialiased fill of an axis-aligned rectangle gives.
// Any other device, transform or clip goes through QPainter.
//
// Lives for one paint; mix freely with other QPainter calls on the same painter.
class RectPainting {
public:
    explicit RectPainting(QPainter& painter);
    RectPainting(QPainter& painter, const DirectTarget& target);

    void fill(const QRectF& rect, const QColor& color);
    // The same, leaving out device pixels `covered` (sorted by left edge) that opaque fills paint over later.
    void fill(const QRectF& rect, const QColor& color, std::span<const QRect> covered);
    // Fills a tile nested in translucent tiles whose fills leave out its whole pixels (`covered` of theirs): those
    // get every colour of `chain` (premultiplied, outermost first, this tile's last) blended in one pass over what
    // lies under the outermost, exactly as one blend per level would give; its edge pixels, which lie inside the
    // next tile out and hold its colours already, get the last colour at their share. Direct drawing only.
    void fillChain(const QRectF& rect, std::span<const std::uint32_t> chain, std::span<const QRect> covered);
    // The device pixels the rectangle covers whole.
    QRect wholePixels(const QRectF& rect) const;
    // The device pixels the rectangle touches at all.
    QRect touchedPixels(const QRectF& rect) const;
    // A stroke of `width` centred on the rectangle's edge, with square (mitred) corners.
    void outline(const QRectF& rect, const QColor& color, double width);

    bool isDirect() const { return m_image != nullptr; }

private:
    // `src` premultiplied.
    void blend(const QRectF& deviceRect, std::uint32_t src, std::span<const QRect> covered);

    QPainter& m_painter;
    QImage* m_image = nullptr;
    QTransform m_transform;
    // Device pixels that may be written.
    QRectF m_bounds;
};

} // namespace vostrand
