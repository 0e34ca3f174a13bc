/*
 * Paints an SVG file as a shape in a single colour and keeps the results in a cache shared by
 * every icon in the process. A change of source or colour only schedules a repaint; paint()
 * resolves the path, looks for the finished image, then for the uncoloured shape, and reads the
 * SVG only when both are absent. Both kinds of image live in the same table under different keys.
 */
#include "Vostrand/core/SymbolIcon.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <cmath>

namespace vostrand {

namespace {

// QSvgRenderer and QFile take a path, not a URL: "qrc:/a/b.svg" becomes the resource path
// ":/a/b.svg", and a file URL its local path.
QString resourcePath(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return url.toString();
}

// Symbols already drawn, by file and pixel size (the shape) and by colour too (tinted): rows of a list repeat the
// same few, and parsing an SVG costs far more than drawing the image. Painting may run on the render thread, hence
// the lock.
class TintedSymbols {
public:
    // A key that is not there gives a null image, which paint() takes as "draw it".
    QImage find(const QString& key)
    {
        QMutexLocker lock(&m_mutex);
        return m_images.value(key);
    }
    void keep(const QString& key, const QImage& image)
    {
        QMutexLocker lock(&m_mutex);
        // At the limit the whole table is emptied instead of tracking which entry is oldest.
        // Images already handed out stay valid, since QImage shares its data by reference count.
        if (m_images.size() >= kMaxImages)
            m_images.clear();
        m_images.insert(key, image);
    }

private:
    static constexpr qsizetype kMaxImages = 512;
    QMutex m_mutex;
    QHash<QString, QImage> m_images;
};

TintedSymbols& tintedSymbols()
{
    static TintedSymbols symbols;
    return symbols;
}

} // namespace

SymbolIcon::SymbolIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
}

void SymbolIcon::setSource(const QUrl& source)
{
    if (m_source == source)
        return;
    m_source = source;
    emit sourceChanged();
    update();
}

void SymbolIcon::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SymbolIcon::paint(QPainter* painter)
{
    QUrl url = m_source;
    if (url.isRelative()) {
        if (const QQmlContext* context = qmlContext(this))
            url = context->resolvedUrl(url);
    }
    if (width() <= 0 || height() <= 0)
        return;
    const QString path = resourcePath(url);
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Everything that changes the pixels has to be in the key: path, item size and device pixel
    // ratio here, the colour after "#" below. Anything new that affects the drawing must be added,
    // or a stale image is shown.
    const QString shapeKey = path + QLatin1Char('|') + QString::number(width()) + QLatin1Char('x')
        + QString::number(height()) + QLatin1Char('@') + QString::number(scale);
    const QString key = shapeKey + QLatin1Char('#') + QString::number(static_cast<quint64>(m_color.rgba64()), 16);
    QImage image = tintedSymbols().find(key);
    if (image.isNull()) {
        // The shape is drawn from the file once per size; each colour is only a fill over it.
        QImage shape = tintedSymbols().find(shapeKey);
        if (shape.isNull()) {
            QSvgRenderer renderer(path);
            // Nothing is painted or kept for a file that cannot be read as SVG, so each later
            // paint tries it again.
            if (!renderer.isValid())
                return;
            // A 24x24 symbol in a 16x20 item is fitted to 16x16; at a ratio of 1.5 the image gets
            // 24x24 pixels. Rounding up keeps a fractional edge from being cut off.
            const QSizeF fitted =
                QSizeF(renderer.defaultSize()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
            shape = QImage(QSize(std::ceil(fitted.width() * scale), std::ceil(fitted.height() * scale)),
                           QImage::Format_ARGB32_Premultiplied);
            shape.setDevicePixelRatio(scale);
            shape.fill(Qt::transparent);
            QPainter draw(&shape);
            renderer.render(&draw, QRectF(QPointF(), fitted));
            draw.end();
            tintedSymbols().keep(shapeKey, shape);
        }
        image = shape.copy();
        image.setDevicePixelRatio(scale);
        {
            QPainter tint(&image);
            // SourceIn keeps the alpha already in the image and replaces its colour with the fill,
            // so antialiased edges stay smooth.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRectF(QPointF(), image.deviceIndependentSize()), m_color);
        }
        tintedSymbols().keep(key, image);
    }
    const QSizeF fitted = image.deviceIndependentSize();
    painter->drawImage(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), image);
}

} // namespace vostrand
