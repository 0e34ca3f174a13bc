/*
 * Draws a padlock by rendering an SVG into an image once per colour and scale and blitting that
 * image afterwards. The cache belongs to each LockSymbol, while the SVG renderer is shared by all
 * of them behind a mutex.
 */
#include "Vostrand/maps/view/LockSymbol.h"

#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace vostrand {

namespace {

QImage render(const QColor& color, double scale)
{
    // Maps paint on their own threads; the one renderer serves them in turn.
    static QMutex mutex;
    const QMutexLocker lock(&mutex);
    static QSvgRenderer renderer(QStringLiteral(":/qt/qml/Vostrand/Maps/icons/lock.svg"));
    // Rounded up so that no edge is cut off: at scale 1.25, 8 by 10 becomes 10 by 13 pixels.
    const QSize pixels(static_cast<int>(std::ceil(LockSymbol::kWidth * scale)),
                       static_cast<int>(std::ceil(LockSymbol::kHeight * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), pixels));
    // The SVG is black: keep its coverage, take the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    p.end();
    // Set only after painting, so that the painter above worked in whole pixels.
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace

void LockSymbol::draw(QPainter& painter, QPointF center, const QColor& color)
{
    const double scale = std::max(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    // The colour with its alpha sits above the low byte, which holds the scale in sixteenths: 1.5
    // gives 24, 2 gives 32.
    const quint64 key = (quint64(color.rgba()) << 8) | quint64(std::min(255.0, scale * 16));
    auto it = m_images.find(key);
    if (it == m_images.end())
        it = m_images.insert(key, render(color, scale));
    painter.drawImage(QRectF(center.x() - kWidth / 2, center.y() - kHeight / 2, kWidth, kHeight), *it);
}

} // namespace vostrand
