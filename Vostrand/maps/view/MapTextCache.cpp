/*
 * Lays out label text once, keeps the glyphs, and paints them through QPainter or by blending a
 * cached coverage image straight into the target's pixels. A caller gets a block from measure()
 * and hands it to draw(), which finds the image by the block's serial, the transform's linear part
 * and the position within a pixel. Without a target image, or with a placement that does not suit
 * a cached one, draw() falls back to drawGlyphs(). Colour is applied only while blending, so one
 * rendering serves different colours.
 */
#include "Vostrand/maps/view/MapTextCache.h"

#include "Vostrand/core/Typography.h"
#include "Vostrand/maps/view/PixelBlend.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vostrand {

namespace {

// Rendered texts of a few repaints' labels; past this many pixels the cache starts over.
constexpr qsizetype kMaxRenderedPixels = 8 * 1024 * 1024;
// Placement within a pixel, in the steps the glyph positions are kept in.
constexpr double kFractionSteps = 64;
// Steps for the transform's entries, so that tiny floating-point differences in scale can still
// find the same rendering.
constexpr double kTransformSteps = 65536;

int quarterPoints(double v)
{
    // The negated test also sends NaN to zero. Otherwise the value is truncated to quarters, 10.3
    // giving 41 (10.25), and the cap keeps the cast within int.
    if (!(v > 0))
        return 0;
    return static_cast<int>(std::min(v * 4, 1e9));
}

bool isCut(const MapTextCache::Block& block, const QRectF& rect)
{
    return rect.width() + 0.01 < block.size.width() || rect.height() + 0.01 < block.size.height();
}

// The device pixels whose centres lie inside the rectangle: where a cut text stays.
QRect cutPixels(const QTransform& transform, const QRectF& rect)
{
    const QRectF d = transform.mapRect(rect);
    // Pixel i has its centre at i + 0.5. Edges at 2.3 and 5.5 give first(2.3) = 2 and first(5.5) -
    // 1 = 4, so pixels 2 to 4 stay. The clamp keeps the casts within int.
    const auto first = [](double v) { return static_cast<int>(std::ceil(std::clamp(v, -1e8, 1e8) - 0.5)); };
    return QRect(QPoint(first(d.left()), first(d.top())), QPoint(first(d.right()) - 1, first(d.bottom()) - 1));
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

MapTextCache::MapTextCache(qsizetype maxBlocks)
    : m_maxBlocks(std::max<qsizetype>(1, maxBlocks))
{
}

QFont MapTextCache::font(MapFont font)
{
    // The key packs the weight from bit 8 up, so pixel sizes must stay below 256 or different
    // fonts could share an entry.
    auto it = m_fonts.find(font.key());
    if (it == m_fonts.end())
        it = m_fonts.insert(font.key(), font.font());
    return *it;
}

MapTextCache::SharedBlock MapTextCache::measure(MapFont mapFont, const QString& text, QSizeF proposal)
{
    Key key{mapFont.key(), text, quarterPoints(proposal.width()), quarterPoints(proposal.height())};
    if (const auto it = m_blocks.constFind(key); it != m_blocks.constEnd())
        return *it;
    // Renderings are keyed by block serial and a remeasured text gets a new serial, so the old
    // renderings go together with the blocks.
    if (m_blocks.size() >= m_maxBlocks) {
        m_blocks.clear();
        m_rendered.clear();
        m_renderedPixels = 0;
    }
    // The layout uses the quarter-point size from the key, not the caller's exact one, so the
    // result does not depend on which proposal came first.
    const QSizeF rounded(key.width / 4.0, key.height / 4.0);
    auto block = std::make_shared<Block>(layOut(font(mapFont), text, rounded));
    block->serial = m_nextSerial++;
    m_blocks.insert(std::move(key), block);
    return block;
}

MapTextCache::Block MapTextCache::layOut(const QFont& font, const QString& text, QSizeF proposal)
{
    Block block;
    const double maxWidth = proposal.width();
    if (text.isEmpty() || !(maxWidth > 0))
        return block;

    // Lines break between words only. A word wider than the proposal ends the block there, elided: a name cut
    // into pieces ("Vost", "ran", "d") reads as other words.
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);

    double y = 0;
    double width = 0;
    int placed = 0;
    bool elideLast = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(maxWidth);
        if (placed > 0 && y + line.height() > proposal.height()) {
            elideLast = true;
            break;
        }
        line.setPosition(QPointF(0, y));
        ++placed;
        y += line.height();
        // The line is already counted in placed and y, since its elided replacement takes the same
        // place.
        if (line.naturalTextWidth() > maxWidth) {
            elideLast = true;
            break;
        }
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();

    const int whole = elideLast ? placed - 1 : placed;
    for (int i = 0; i < whole; ++i) {
        const QTextLine line = layout.lineAt(i);
        block.runs += line.glyphRuns();
        block.lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    if (elideLast) {
        // The last line that fits carries the rest of the text, cut with an ellipsis.
        const QTextLine last = layout.lineAt(placed - 1);
        // Takes all text from the start of that line to the end, so the ellipsis stands for the
        // lines that were dropped too.
        const QString elided =
            QFontMetricsF(font).elidedText(text.mid(last.textStart()).trimmed(), Qt::ElideRight, maxWidth);
        QTextLayout tail(elided, font);
        tail.beginLayout();
        QTextLine line = tail.createLine();
        line.setPosition(QPointF(0, last.y()));
        tail.endLayout();
        block.runs += line.glyphRuns();
        block.lines.append(elided);
        width = std::max(width, std::min(maxWidth, line.naturalTextWidth()));
    }
    block.size = QSizeF(std::ceil(std::min(width, maxWidth)), std::ceil(y));
    return block;
}

void MapTextCache::drawGlyphs(QPainter& painter, const Block& block, const QRectF& rect, const QColor& color)
{
    if (block.runs.isEmpty() || rect.width() <= 0 || rect.height() <= 0)
        return;
    const bool cut = isCut(block, rect);
    if (cut) {
        painter.save();
        const QTransform transform = painter.transform();
        // Cut at whole device pixels, as the direct path does, wherever the transform keeps pixels upright.
        if (transform.type() <= QTransform::TxScale && transform.isInvertible())
            painter.setClipRect(transform.inverted().mapRect(QRectF(cutPixels(transform, rect))), Qt::IntersectClip);
        else
            painter.setClipRect(rect, Qt::IntersectClip);
    }
    painter.setPen(color);
    for (const QGlyphRun& run : block.runs)
        painter.drawGlyphRun(rect.topLeft(), run);
    if (cut)
        painter.restore();
}

void MapTextCache::draw(QPainter& painter, const DirectTarget& target, const Block& block, const QRectF& rect,
                        const QColor& color)
{
    if (block.runs.isEmpty() || rect.width() <= 0 || rect.height() <= 0 || color.alpha() == 0)
        return;
    const QTransform transform = painter.transform();
    // A serial of zero marks a block that measure() did not hand out; the cache could not tell it
    // apart from others.
    if (!target.image || transform.type() == QTransform::TxProject || block.serial == 0) {
        drawGlyphs(painter, block, rect, color);
        return;
    }
    const QPointF device = transform.map(rect.topLeft());
    // Keeps the conversion to int in split() within range.
    if (!std::isfinite(device.x()) || !std::isfinite(device.y()) || std::abs(device.x()) > 1e6 ||
        std::abs(device.y()) > 1e6) {
        drawGlyphs(painter, block, rect, color);
        return;
    }
    // The integer pixel the block starts in and its place within it, in steps of 1/64.
    const auto split = [](double v, int& whole, qint32& steps) {
        whole = static_cast<int>(std::floor(v));
        // Rounding can reach a full pixel: 12.999 gives 64 steps and becomes pixel 13 with 0
        // steps, while 12.3 gives pixel 12 with 19 steps.
        steps = static_cast<qint32>(std::lround((v - whole) * kFractionSteps));
        if (steps >= kFractionSteps) {
            ++whole;
            steps = 0;
        }
    };
    int originX = 0;
    int originY = 0;
    qint32 fractionX = 0;
    qint32 fractionY = 0;
    split(device.x(), originX, fractionX);
    split(device.y(), originY, fractionY);
    const bool cut = isCut(block, rect);
    // Under rotation or shear the cut is no upright pixel rectangle, so the painter's clip has to
    // do it.
    if (cut && transform.type() > QTransform::TxScale) {
        drawGlyphs(painter, block, rect, color);
        return;
    }
    const auto fixed = [](double v) { return static_cast<qint64>(std::llround(v * kTransformSteps)); };
    const RenderedKey key{block.serial,       fixed(transform.m11()), fixed(transform.m12()), fixed(transform.m21()),
                          fixed(transform.m22()), fractionX,              fractionY};
    auto it = m_rendered.constFind(key);
    if (it == m_rendered.constEnd()) {
        // Checked before adding, so the total can pass the limit by one rendering.
        if (m_renderedPixels > kMaxRenderedPixels) {
            m_rendered.clear();
            m_renderedPixels = 0;
        }
        // Built from the key's rounded values, so that a rendering fits every later draw with the
        // same key.
        const QTransform linear(key.m11 / kTransformSteps, key.m12 / kTransformSteps, key.m21 / kTransformSteps,
                                key.m22 / kTransformSteps, 0, 0);
        Rendered rendered = render(block, linear, QPointF(fractionX / kFractionSteps, fractionY / kFractionSteps));
        m_renderedPixels += static_cast<qsizetype>(rendered.coverage.width()) * rendered.coverage.height();
        it = m_rendered.insert(key, std::move(rendered));
    }
    QRect clip = target.bounds.toAlignedRect();
    if (cut)
        clip &= cutPixels(transform, rect);
    blend(target, *it, QPoint(originX, originY), color, clip);
}

MapTextCache::Rendered MapTextCache::render(const Block& block, const QTransform& linear, QPointF fraction)
{
    Rendered rendered;
    QRectF ink;
    for (const QGlyphRun& run : block.runs)
        ink |= run.boundingRect();
    // Text without ink leaves a null image, which is cached like any other and skipped in blend().
    if (ink.isEmpty())
        return rendered;
    // Antialiasing reaches a pixel past the ink.
    const QRect area = linear.mapRect(ink).translated(fraction).toAlignedRect().adjusted(-2, -2, 2, 2);
    if (area.width() > 4096 || area.height() > 4096)
        return rendered;
    rendered.offset = area.topLeft();
    rendered.coverage = QImage(area.size(), QImage::Format_Alpha8);
    rendered.coverage.fill(0);
    QPainter painter(&rendered.coverage);
    QTransform placement = linear;
    // Applied after the linear part: it adds the subpixel shift and moves the area's corner to the
    // image's origin, which offset later reverses.
    placement *= QTransform::fromTranslate(fraction.x() - area.left(), fraction.y() - area.top());
    painter.setTransform(placement);
    // An Alpha8 image keeps only alpha, so the pen needs full opacity and its hue is lost.
    painter.setPen(Qt::black);
    for (const QGlyphRun& run : block.runs)
        painter.drawGlyphRun(QPointF(0, 0), run);
    return rendered;
}

// Writes past the painter, so the painter's own clip and opacity have no effect; only the bounds
// and clip passed in limit it.
void MapTextCache::blend(const DirectTarget& target, const Rendered& rendered, QPoint origin, const QColor& color,
                         const QRect& clip)
{
    const QImage& coverage = rendered.coverage;
    if (coverage.isNull())
        return;
    // Whole pixels inside the bounds only (the bounds lie inside the image), and inside the clip.
    const int x0 = origin.x() + rendered.offset.x();
    const int y0 = origin.y() + rendered.offset.y();
    const int left = std::max({x0, static_cast<int>(std::ceil(target.bounds.left())), clip.left()});
    const int top = std::max({y0, static_cast<int>(std::ceil(target.bounds.top())), clip.top()});
    // The right and bottom limits are exclusive, while QRect::right() and bottom() name the last
    // pixel inside, hence the + 1.
    const int right =
        std::min({x0 + coverage.width(), static_cast<int>(std::floor(target.bounds.right())), clip.right() + 1});
    const int bottom =
        std::min({y0 + coverage.height(), static_cast<int>(std::floor(target.bounds.bottom())), clip.bottom() + 1});
    if (left >= right || top >= bottom)
        return;
    const std::uint32_t src = qPremultiply(color.rgba());
    const uchar* coverageBits = coverage.constBits();
    const qsizetype coverageStride = coverage.bytesPerLine();
    for (int y = top; y < bottom; ++y) {
        const uchar* cov = coverageBits + (y - y0) * coverageStride + (left - x0);
        std::uint32_t* line = target.line(y) + left;
        const int count = right - left;
        int x = 0;
        // Most of a label's box is blank: step over eight blank pixels at a time.
        for (; x + 8 <= count; x += 8) {
            std::uint64_t eight;
            // Copying avoids a misaligned read, as cov + x can be at any address.
            std::memcpy(&eight, cov + x, sizeof eight);
            if (eight == 0)
                continue;
            for (int k = x; k < x + 8; ++k) {
                // Stretches 0..255 to 0..256: 127 stays 127, 128 becomes 129 and 255 becomes 256.
                const std::uint32_t c = cov[k];
                if (c != 0)
                    line[k] = PixelBlend::over(line[k], src, c + (c >> 7));
            }
        }
        for (; x < count; ++x) {
            const std::uint32_t c = cov[x];
            if (c != 0)
                line[x] = PixelBlend::over(line[x], src, c + (c >> 7));
        }
    }
}

} // namespace vostrand
