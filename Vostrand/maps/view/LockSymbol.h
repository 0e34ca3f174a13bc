#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointF>

class QPainter;

namespace vostrand {

// The padlock that marks a protected system folder, drawn from the bundled SVG in one colour. Rendered once per
// colour and scale, then blitted. One thread at a time.
class LockSymbol {
public:
    // Logical size of the symbol.
    static constexpr double kWidth = 8;
    static constexpr double kHeight = 10;

    void draw(QPainter& painter, QPointF center, const QColor& color);

private:
    QHash<quint64, QImage> m_images;
};

} // namespace vostrand
