/*
 * Holds one picture and draws it centred in the item; setting another one notifies bindings and
 * schedules a repaint.
 */
#include "Vostrand/core/PreviewImage.h"

#include <QPainter>

namespace vostrand {

PreviewImage::PreviewImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void PreviewImage::setImage(const QImage& image)
{
    m_image = image;
    emit imageChanged();
    update();
}

void PreviewImage::paint(QPainter* painter)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // Limiting the box to the picture's own size prevents enlargement: a 400x200 picture in a
    // 200x300 item gets a 200x200 box and is drawn at 200x100.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(width(), height()).boundedTo(m_image.size()),
                                                       Qt::KeepAspectRatio);
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                        fitted.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}

} // namespace vostrand
