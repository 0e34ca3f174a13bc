#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>

class QPainter;

namespace vostrand {

// The pixels a painter draws into, for the map painters' own rasterisers: a 32-bit premultiplied (or opaque) image,
// painted source-over at full opacity, clipped to one rectangle at most. Null `image` means the painter must draw.
struct DirectTarget {
    QImage* image = nullptr;
    QTransform transform;
    // Device pixels that may be written.
    QRectF bounds;

    static DirectTarget of(const QPainter& painter);
};

} // namespace vostrand
