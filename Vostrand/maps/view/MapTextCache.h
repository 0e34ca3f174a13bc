#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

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
// shapes nothing again. A text wraps at word boundaries (inside a word when one word is too wide) and keeps the
// lines the proposed height allows, at least one; text that does not fit ends its last line with "…".
//
// GUI thread only (one per painter).
class MapTextCache {
public:
    struct Block {
        // The width and height the text needs within the proposal.
        QSizeF size;
        // Positioned relative to the block's top left.
        QList<QGlyphRun> runs;
    };

    const Block& measure(MapFont font, const QString& text, QSizeF proposal);
    // Draws the block with its top left at the rectangle's; what lies outside the rectangle is cut off.
    static void draw(QPainter& painter, const Block& block, const QRectF& rect, const QColor& color);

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

    const QFont& font(MapFont font);
    static Block layOut(const QFont& font, const QString& text, QSizeF proposal);

    QHash<Key, Block> m_blocks;
    QHash<int, QFont> m_fonts;
};

} // namespace vostrand
