#include "Vostrand/core/SymbolIcon.h"

#include <QImage>
#include <QPainter>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <cmath>

namespace vostrand {

namespace {

QString resourcePath(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return url.toString();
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
    QSvgRenderer renderer(resourcePath(url));
    if (!renderer.isValid() || width() <= 0 || height() <= 0)
        return;
    const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSizeF fitted = QSizeF(renderer.defaultSize()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
    QImage image(QSize(std::ceil(fitted.width() * scale), std::ceil(fitted.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter tint(&image);
        renderer.render(&tint, QRectF(QPointF(), fitted));
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRectF(QPointF(), fitted), m_color);
    }
    painter->drawImage(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), image);
}

} // namespace vostrand
