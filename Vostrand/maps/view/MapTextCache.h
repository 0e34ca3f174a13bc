#pragma once

#include "Vostrand/maps/view/DirectTarget.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <memory>

class QPainter;

namespace vostrand {

// A font the maps draw with, by pixel size: Montserrat at a weight, or JetBrains Mono.
struct MapFont {
    enum class Family : std::uint8_t { montserrat, mono };
    Family family = Family::montserrat;
    int pixelSize = 11;
    QFont::Weight weight = QFont::Normal;

    static MapFont montserrat(int pixelSize, QFont::Weight weight = QFont::Normal)
    {
        return {Family::montserrat, pixelSize, weight};
    }
    static MapFont mono(int pixelSize) { return {Family::mono, pixelSize, QFont::Normal}; }

    int key() const { return pixelSize | (static_cast<int>(weight) << 8) | (static_cast<int>(family) << 20); }
    QFont font() const;
};

// Texts measured against a proposed size and kept as positioned glyphs, so a repaint that shows the same labels
// shapes nothing again. A text wraps at word boundaries only and keeps the lines the proposed height allows, at
// least one; text that does not fit (a word wider than the proposal, or more lines than the height allows) ends
// its last line with "…".
//
// A measured block is handed out shared: the cache may move its entries as it grows and starts over when full, and a
// caller that measures a second text before drawing the first still holds a whole first block.
//
// One thread at a time (one per painter).
class MapTextCache {
public:
    struct Block {
        // The width and height the text needs within the proposal.
        QSizeF size;
        // Positioned relative to the block's top left.
        QList<QGlyphRun> runs;
        // The text of each line as drawn, an elided last line with its ellipsis.
        QStringList lines;
        // Tells blocks apart for the rendered-text cache; never reused by one cache.
        quint64 serial = 0;
    };
    using SharedBlock = std::shared_ptr<const Block>;

    // Labels of a few thousand tiles at a few sizes; past this many blocks the cache starts over rather than growing
    // without end.
    static constexpr qsizetype kDefaultMaxBlocks = 20000;

    explicit MapTextCache(qsizetype maxBlocks = kDefaultMaxBlocks);

    // Never null.
    SharedBlock measure(MapFont font, const QString& text, QSizeF proposal);
    // Draws the block with its top left at the rectangle's; what lies outside the rectangle is cut off. Into a
    // direct target the text is rendered once per block, placement within a pixel and transform, and blended from
    // then on: glyph by glyph drawing costs more than the rest of a map. A cut keeps the device pixels whose
    // centres lie inside the rectangle.
    void draw(QPainter& painter, const DirectTarget& target, const Block& block, const QRectF& rect,
              const QColor& color);
    // The same through the painter alone, glyph by glyph.
    static void drawGlyphs(QPainter& painter, const Block& block, const QRectF& rect, const QColor& color);

    std::size_t size() const { return static_cast<std::size_t>(m_blocks.size()); }

private:
    struct Key {
        int font;
        QString text;
        // Proposals in quarter points: repaints at one size hit the same entries.
        int width;
        int height;
        friend bool operator==(const Key&, const Key&) = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.font, key.text, key.width, key.height); }

    // One block as coverage, positioned at an integer device pixel.
    struct Rendered {
        QImage coverage;
        // The coverage image's top left, relative to that pixel.
        QPoint offset;
    };
    struct RenderedKey {
        quint64 serial;
        // The transform's linear part and the block's placement within its pixel, in fixed point.
        qint64 m11, m12, m21, m22;
        qint32 fractionX, fractionY;
        friend bool operator==(const RenderedKey&, const RenderedKey&) = default;
    };
    friend size_t qHash(const RenderedKey& key, size_t seed)
    {
        return qHashMulti(seed, key.serial, key.m11, key.m12, key.m21, key.m22, key.fractionX, key.fractionY);
    }

    QFont font(MapFont font);
    static Block layOut(const QFont& font, const QString& text, QSizeF proposal);
    static Rendered render(const Block& block, const QTransform& linear, QPointF fraction);
    static void blend(const DirectTarget& target, const Rendered& rendered, QPoint origin, const QColor& color,
                      const QRect& clip);

    qsizetype m_maxBlocks;
    QHash<Key, SharedBlock> m_blocks;
    QHash<int, QFont> m_fonts;
    QHash<RenderedKey, Rendered> m_rendered;
    qsizetype m_renderedPixels = 0;
    quint64 m_nextSerial = 1;
};

} // namespace vostrand
