// Translucent tiles nested in translucent tiles, composed in one pass, against one blend per level: the same
// colours, over any background.
#include "Vostrand/maps/view/PixelBlend.h"
#include "Vostrand/maps/view/RectPainting.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace vostrand;

namespace {

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// The treemap's dimmed opacities, a half and a nearly opaque one.
constexpr double kAlphas[] = {0.18, 0.3, 0.5, 0.85};

QColor randomColor(std::mt19937& random, double alpha)
{
    return QColor(static_cast<int>(random() & 0xff), static_cast<int>(random() & 0xff),
                  static_cast<int>(random() & 0xff), static_cast<int>(alpha * 255 + 0.5));
}

TEST(PixelBlendChain, EqualsOneBlendPerLevelForEveryDepthAndAlpha)
{
    std::mt19937 random(42);
    // Backgrounds in runs of equal pixels, as under a tile, with single odd pixels between, so the remembered
    // result is reused, dropped and made again; transparent and translucent ones too.
    std::vector<std::uint32_t> background;
    for (std::uint32_t value : {0xff000000u, 0xff1e3c5au, 0x00000000u, 0x80402010u, 0xffffffffu}) {
        background.insert(background.end(), 9 + random() % 7, value);
        background.push_back(0xff000000u | (random() & 0xffffff));
    }
    for (int depth = 1; depth <= 6; ++depth) {
        for (double alpha : kAlphas) {
            for (int trial = 0; trial < 50; ++trial) {
                std::vector<std::uint32_t> chain;
                for (int level = 0; level < depth; ++level)
                    chain.push_back(qPremultiply(randomColor(random, alpha).rgba()));
                std::vector<std::uint32_t> composed = background;
                PixelBlend::ChainMemo memo;
                PixelBlend::overChainSpan(composed.data(), static_cast<int>(composed.size()), chain.data(),
                                          chain.size(), memo);
                for (std::size_t i = 0; i < background.size(); ++i) {
                    std::uint32_t perLevel = background[i];
                    for (std::uint32_t colour : chain)
                        perLevel = PixelBlend::over(perLevel, colour);
                    ASSERT_LE(channelDistance(composed[i], perLevel), 1)
                        << "depth " << depth << " alpha " << alpha << " pixel " << i;
                }
            }
        }
    }
}

// Nested rectangles at fractional positions, each inset by more than two pixels, as the treemap nests folders.
std::vector<QRectF> nestedRects(int depth)
{
    std::vector<QRectF> rects{{10.3, 12.6, 280.4, 250.25}};
    for (int level = 1; level < depth; ++level)
        rects.push_back(rects.back().adjusted(2.4 + level, 14.2, -2.7, -2.3 - level));
    return rects;
}

TEST(RectPaintingChain, NestedTranslucentFillsInOnePassEqualOneFillPerLevel)
{
    std::mt19937 random(3);
    for (int depth = 2; depth <= 5; ++depth) {
        for (double alpha : kAlphas) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " alpha " << alpha);
            const std::vector<QRectF> rects = nestedRects(depth);
            std::vector<QColor> colours;
            for (int level = 0; level < depth; ++level)
                colours.push_back(randomColor(random, alpha));

            QImage perLevel(320, 280, QImage::Format_ARGB32_Premultiplied);
            perLevel.fill(QColor(30, 60, 90));
            QImage chained = perLevel;
            {
                QPainter painter(&perLevel);
                RectPainting fills(painter);
                for (int level = 0; level < depth; ++level)
                    fills.fill(rects[level], colours[level]);
            }
            {
                QPainter painter(&chained);
                RectPainting fills(painter);
                ASSERT_TRUE(fills.isDirect());
                std::vector<std::uint32_t> chain;
                for (int level = 0; level < depth; ++level) {
                    chain.push_back(qPremultiply(colours[level].rgba()));
                    // Each level leaves out what the next one composes itself.
                    std::vector<QRect> covered;
                    if (level + 1 < depth)
                        covered.push_back(fills.wholePixels(rects[level + 1]));
                    if (level == 0)
                        fills.fill(rects[level], colours[level], covered);
                    else
                        fills.fillChain(rects[level], chain, covered);
                }
            }
            int worst = 0;
            for (int y = 0; y < perLevel.height(); ++y)
                for (int x = 0; x < perLevel.width(); ++x)
                    worst = std::max(worst, channelDistance(perLevel.pixel(x, y), chained.pixel(x, y)));
            EXPECT_LE(worst, 1);
        }
    }
}

} // namespace
