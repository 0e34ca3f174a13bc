#pragma once

#include "Vostrand/maps/view/DirectTarget.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <span>

class QPainter;

namespace vostrand {

// A ring segment in canvas coordinates. Angles are radians from the positive x axis, growing clockwise on screen
// (y down); the segment runs from `startAngle` to `endAngle`.
struct AnnularSector {
    QPointF center;
    double innerRadius = 0;
    double outerRadius = 0;
    double startAngle = 0;
    double endAngle = 0;
};

// Antialiased fills and outlines of ring segments, the sunburst's whole geometry, drawn the fast way.
//
// The raster engine turns each segment into a path of curves, flattens and scans it and, for large fills, hands
// the spans to its thread pool and waits; a full chart then costs tens of milliseconds. When the painter draws
// straight into a 32-bit image with at most a uniform scale and a translation, the segments are rasterised here
// instead: pixels well inside get the colour as a span, pixels near an edge get it at the share of their area the
// segment covers (the edge taken as straight across the pixel). Any other device, transform or clip goes through
// QPainter with the same path.
//
// Lives for one paint; mix freely with other QPainter calls on the same painter.
class SectorPainting {
public:
    struct Layer {
        QColor color;
        // 0 fills the segment; above 0 strokes its outline with a pen this wide, centred on the edge, with mitred
        // corners.
        double strokeWidth = 0;
    };

    explicit SectorPainting(QPainter& painter);
    SectorPainting(QPainter& painter, const DirectTarget& target);

    // Paints the layers in order over one segment, as filling and stroking its path one after the other would.
    void paint(const AnnularSector& sector, std::span<const Layer> layers);

    // The same for a whole ring (a disc when `innerRadius` is 0): no edge across it.
    void paintRing(QPointF center, double innerRadius, double outerRadius, std::span<const Layer> layers);

    bool isDirect() const { return m_image != nullptr; }

    // The segment's outline: the outer arc clockwise, a line inwards, the inner arc back, closed.
    static QPainterPath path(const AnnularSector& sector);

private:
    void paintWithPainter(const QPainterPath& path, std::span<const Layer> layers);
    bool paintDirect(const AnnularSector& sector, bool wholeRing, std::span<const Layer> layers);

    QPainter& m_painter;
    QImage* m_image = nullptr;
    QTransform m_transform;
    // Device pixels that may be written.
    QRectF m_bounds;
};

} // namespace vostrand
