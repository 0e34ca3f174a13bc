#include "Vostrand/maps/view/MapTextCache.h"

#include "Vostrand/core/Typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace vostrand {

namespace {

// Labels of a few thousand tiles at a few sizes; past this the cache starts over rather than growing without end.
constexpr qsizetype kMaxBlocks = 20000;

int quarterPoints(double v)
{
    if (!(v > 0))
        return 0;
    return static_cast<int>(std::min(v * 4, 1e9));
}

} // namespace

QFont MapFont::font() const
{
    QFont f(family == Family::mono ? QString(Typography::jetbrainsMonoFamily) : QString(Typography::montserratFamily));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    if (family == Family::mono) {
        f.setFixedPitch(true);
        f.setStyleHint(QFont::Monospace);
    }
    return f;
}

const QFont& MapTextCache::font(MapFont font)
{
    auto it = m_fonts.find(font.key());
    if (it == m_fonts.end())
        it = m_fonts.insert(font.key(), font.font());
    return *it;
}

const MapTextCache::Block& MapTextCache::measure(MapFont mapFont, const QString& text, QSizeF proposal)
{
    Key key{mapFont.key(), text, quarterPoints(proposal.width()), quarterPoints(proposal.height())};
    auto it = m_blocks.constFind(key);
    if (it != m_blocks.constEnd())
        return *it;
    if (m_blocks.size() >= kMaxBlocks)
        m_blocks.clear();
    const QSizeF rounded(key.width / 4.0, key.height / 4.0);
    return *m_blocks.insert(std::move(key), layOut(font(mapFont), text, rounded));
}

MapTextCache::Block MapTextCache::layOut(const QFont& font, const QString& text, QSizeF proposal)
{
    Block block;
    const double maxWidth = proposal.width();
    if (text.isEmpty() || !(maxWidth > 0))
        return block;

    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);

    double y = 0;
    double width = 0;
    qsizetype lastStart = 0;
    bool truncated = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(maxWidth);
        if (y > 0 && y + line.height() > proposal.height()) {
            truncated = true;
            break;
        }
        line.setPosition(QPointF(0, y));
        lastStart = line.textStart();
        y += line.height();
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();

    const int lineCount = layout.lineCount() - (truncated ? 1 : 0);
    for (int i = 0; i < lineCount; ++i) {
        if (truncated && i == lineCount - 1)
            break;
        block.runs += layout.lineAt(i).glyphRuns();
    }
    if (truncated) {
        // The last line that fits carries the rest of the text, cut with an ellipsis.
        const QTextLine last = layout.lineAt(lineCount - 1);
        const QString elided = QFontMetricsF(font).elidedText(text.mid(lastStart), Qt::ElideRight, maxWidth);
        QTextLayout tail(elided, font);
        tail.beginLayout();
        QTextLine line = tail.createLine();
        line.setPosition(QPointF(0, last.y()));
        tail.endLayout();
        block.runs += line.glyphRuns();
        width = std::max(width, std::min(maxWidth, line.naturalTextWidth()));
    }
    block.size = QSizeF(std::ceil(std::min(width, maxWidth)), std::ceil(y));
    return block;
}

void MapTextCache::draw(QPainter& painter, const Block& block, const QRectF& rect, const QColor& color)
{
    if (block.runs.isEmpty() || rect.width() <= 0 || rect.height() <= 0)
        return;
    const bool cut = rect.width() + 0.01 < block.size.width() || rect.height() + 0.01 < block.size.height();
    if (cut) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
    }
    painter.setPen(color);
    for (const QGlyphRun& run : block.runs)
        painter.drawGlyphRun(rect.topLeft(), run);
    if (cut)
        painter.restore();
}

} // namespace vostrand
