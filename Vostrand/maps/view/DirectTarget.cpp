/*
 * Decides whether a painter's target can be written as raw pixels, and collects what that takes.
 * The transform is filled in every time, but `image` only after all the checks pass, so callers
 * must test `image` and not `bounds`.
 */
#include "Vostrand/maps/view/DirectTarget.h"

#include <QPainter>
#include <QRegion>

namespace vostrand {

DirectTarget DirectTarget::of(const QPainter& painter)
{
    DirectTarget target;
    target.transform = painter.transform();
    auto* image = dynamic_cast<QImage*>(painter.device());
    const bool pixelsUsable = image && (image->format() == QImage::Format_ARGB32_Premultiplied ||
                                        image->format() == QImage::Format_RGB32);
    if (!pixelsUsable || painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter.opacity() != 1.0)
        return target;
    target.bounds = QRectF(0, 0, image->width(), image->height());
    if (painter.hasClipping()) {
        // A plain rectangular clip (as a painted item's dirty area) only narrows the bounds.
        const QRegion clip = painter.clipRegion();
        // A rotated or sheared clip is no longer an upright rectangle, and its bounding box would
        // let writes out of the clip.
        if (clip.rectCount() > 1 || target.transform.type() > QTransform::TxScale)
            return target;
        target.bounds &= target.transform.mapRect(QRectF(clip.boundingRect()));
    }
    target.image = image;
    target.bits = image->bits();
    target.bytesPerLine = image->bytesPerLine();
    return target;
}

} // namespace vostrand
