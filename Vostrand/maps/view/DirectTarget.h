#pragma once

#include <QImage>
#include <QRectF>
#include <QTransform>

#include <cstdint>

class QPainter;

namespace vostrand {

// The pixels a painter draws into, for the map painters' own rasterisers: a 32-bit premultiplied (or opaque) image,
// painted source-over at full opacity, clipped to one rectangle at most. Null `image` means the painter must draw.
struct DirectTarget {
    QImage* image = nullptr;
    // The image's first row and the distance between rows in bytes.
    uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    QTransform transform;
    // Device pixels that may be written.
    QRectF bounds;

    static DirectTarget of(const QPainter& painter);

    std::uint32_t* line(int y) const { return reinterpret_cast<std::uint32_t*>(bits + y * bytesPerLine); }
};

} // namespace vostrand
