// The maps' own rasterisers against the raster engine drawing the same shapes: the same pixels inside, a small
// difference on antialiased edges only.
#include "Vostrand/maps/view/MapTextCache.h"
#include "Vostrand/maps/view/PixelBlend.h"
#include "Vostrand/maps/view/RectPainting.h"
#include "Vostrand/maps/view/SectorPainting.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cctype>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace vostrand;

namespace {

// Paints a scene twice, once with plain QPainter calls and once with the direct painting classes,
// onto two images that start out equal. compare() then splits the pixel differences into flat
// areas and edges, which have limits of their own. The blend test and the share test go without
// that measure: they work out the expected value of each pixel and demand equality. Painters live
// in inner blocks so that they have ended before the images are read. The text tests at the end
// use the same comparison, with glyph by glyph drawing as the reference.
constexpr double kPi = std::numbers::pi;

// Takes the largest of the four channel differences, not their sum, so a limit of 2 lets all
// channels be off by 2 at once. Example: 0xff102030 against 0xff122b30 differs by 2 in red and 11
// in green, which gives 11.
int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// A reference pixel whose 5 x 5 neighbourhood is one colour lies away from every edge.
bool isFlat(const QImage& image, int x, int y)
{
    const QRgb c = image.pixel(x, y);
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const int nx = x + dx;
            const int ny = y + dy;
            // A neighbour outside the image counts as another colour, so the outer two rows and
            // columns never pass as flat and go into the edge figures. The bounds are tested
            // first, which keeps pixel() from being asked for a coordinate that does not exist.
            if (nx < 0 || ny < 0 || nx >= image.width() || ny >= image.height() || image.pixel(nx, ny) != c)
                return false;
        }
    }
    return true;
}

// The figures of one compare() run, in channel levels of 0 to 255 except for the two counts. An
// image without edge pixels leaves the edge figures at 0.
struct Comparison {
    int worstFlat = 0;
    int worstEdge = 0;
    double meanEdge = 0;
    int edgePixels = 0;
    // Edge pixels more than 48 levels off.
    int farOff = 0;
};

// Both images must have the same size, as the loops run over the reference and read the same
// coordinates from the other image. The reference alone decides what is flat, so a stray mark that
// the direct painter leaves inside an even area raises worstFlat and is not excused as an edge.
Comparison compare(const QImage& reference, const QImage& actual)
{
    Comparison c;
    double sum = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const int d = channelDistance(reference.pixel(x, y), actual.pixel(x, y));
            if (isFlat(reference, x, y)) {
                c.worstFlat = std::max(c.worstFlat, d);
            } else {
                c.worstEdge = std::max(c.worstEdge, d);
                // Adds 1 or 0. The limit is strict: a pixel 48 levels off is not counted, one 49
                // off is.
                c.farOff += d > 48;
                sum += d;
                ++c.edgePixels;
            }
        }
    }
    // The mean is over edge pixels only, so large flat areas cannot water it down: three edge
    // pixels off by 0, 4 and 8 give 4.
    c.meanEdge = c.edgePixels ? sum / c.edgePixels : 0;
    return c;
}

QImage canvas(const QColor& background)
{
    // A new QImage holds arbitrary memory until it is filled. Callers copy the result for their
    // second image; the copies share their data until one is written to, so both start from the
    // same pixels.
    QImage image(320, 320, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

TEST(PixelBlend, SpanMatchesThePixelRoutineBitForBit)
{
    std::mt19937 random(7);
    // 67 is no multiple of 4, 8 or 16, so a span routine that works in blocks of such a size has
    // to get its leftover pixels right as well.
    std::vector<std::uint32_t> pixels(67);
    for (std::uint32_t src : {0xff336699u, 0x80402010u, 0x2e0c1a24u, 0x00000000u, 0x1a1a1a1au}) {
        // Coverage counts in 256ths, so full cover is 256, not 255. The list takes both ends, the
        // values next to them and the middle.
        for (std::uint32_t coverage : {256u, 255u, 128u, 1u, 0u}) {
            for (auto& p : pixels) {
                // Premultiplied: no channel above alpha.
                const std::uint32_t a = random() & 0xff;
                // The remainder lies between 0 and a, which keeps every channel within alpha. For
                // a = 0 it is taken modulo 1, so the pixel is all zero and nothing is divided by
                // zero.
                p = (a << 24) | ((random() % (a + 1)) << 16) | ((random() % (a + 1)) << 8) | (random() % (a + 1));
            }
            // overSpan() writes in place, so it gets a copy; over() below still needs the
            // backgrounds.
            std::vector<std::uint32_t> span = pixels;
            PixelBlend::overSpan(span.data(), static_cast<int>(span.size()), src, coverage);
            for (std::size_t i = 0; i < pixels.size(); ++i)
                ASSERT_EQ(span[i], PixelBlend::over(pixels[i], src, coverage)) << std::hex << src << " " << coverage;
        }
    }
    // Opaque black halfway over white: mid grey, still opaque.
    const std::uint32_t grey = PixelBlend::over(0xffffffffu, 0xff000000u, 128);
    // At coverage 128 of 256 the white keeps 127.5 of its alpha and the black adds 127.5: the sum
    // must come to 255 exactly, while the colour may round to either side.
    EXPECT_EQ(qAlpha(grey), 255);
    EXPECT_NEAR(qRed(grey), 128, 1);
    EXPECT_EQ(qRed(grey), qBlue(grey));
}

TEST(RectPainting, MatchesTheRasterEngine)
{
    struct Case {
        QRectF rect;
        QColor color;
        // Pen width of an outline along the rectangle's edge; 0 means that the rectangle is
        // filled.
        double outline;
    };
    // The second rectangle lies inside the first, so the translucent green mixes with the red and
    // the painting order matters. The third runs from 130.6 to 131 and covers only part of a
    // single pixel column.
    const std::vector<Case> cases = {
        {{10, 10, 100, 60}, QColor(200, 40, 40), 0},
        {{20.25, 30.5, 80.4, 20.3}, QColor(40, 200, 90, 46), 0},
        {{130.6, 12.2, 0.4, 90}, QColor(255, 255, 255, 200), 0},
        {{140.5, 40.5, 120.2, 70.7}, QColor(6, 182, 212, 217), 1.5},
        {{30.3, 150.8, 200, 100.1}, QColor(0, 0, 0, 115), 0.5},
        {{60.1, 170.1, 80.2, 50.7}, QColor(6, 182, 212, 242), 3},
        {{250.5, 200.25, 3, 3}, QColor(255, 200, 0), 1.1},
    };
    for (const QColor& background : {QColor(Qt::black), QColor(30, 60, 90)}) {
        QImage reference = canvas(background);
        QImage actual = reference;
        {
            QPainter r(&reference);
            r.setRenderHint(QPainter::Antialiasing);
            QPainter a(&actual);
            a.setRenderHint(QPainter::Antialiasing);
            RectPainting rects(a);
            ASSERT_TRUE(rects.isDirect());
            for (const Case& c : cases) {
                if (c.outline > 0) {
                    // QPen bevels its joins by default, which would cut the corners of the
                    // reference outline; mitred joins keep them square.
                    r.setPen(QPen(c.color, c.outline, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
                    r.setBrush(Qt::NoBrush);
                    r.drawRect(c.rect);
                    rects.outline(c.rect, c.color, c.outline);
                } else {
                    r.fillRect(c.rect, c.color);
                    rects.fill(c.rect, c.color);
                }
            }
        }
        const Comparison c = compare(reference, actual);
        EXPECT_LE(c.worstFlat, 2);
        // The pen's corners on the smallest rectangles differ at a few pixels.
        EXPECT_LE(c.farOff, 4);
        EXPECT_LE(c.meanEdge, 1.5);
        EXPECT_GT(c.edgePixels, 500) << "the cases have edges to compare";
    }
}

// Each pixel gets the fill at the share of its cell the rectangle covers (its row's share times its column's), with
// the same rounding whichever path paints the rows: thin strips (outlines), tall ones and single pixels.
TEST(RectPainting, EveryPixelGetsItsShareOfTheFill)
{
    // All rectangles lie inside the 120 x 60 image, which the loops for the expected pixels rely
    // on, as they do not clip. The fifth one stays within a single pixel: 0.4 * 0.4 = 0.16 of it,
    // or 41 of 256.
    const std::vector<QRectF> rects = {
        {10.3, 5.6, 1.5, 40.2}, {20.75, 8.25, 0.5, 30}, {30, 4, 12, 20}, {50.2, 3.9, 9.6, 2.2},
        {62.5, 10.5, 0.4, 0.4}, {70.1, 2.3, 25.7, 44.4}, {100.6, 6, 1, 3.5},
    };
    // Length of the overlap between the cell's span, cell to cell + 1, and the range, or 0 where
    // they do not meet. For 10.3 to 11.8, cell 10 gives 0.7, cell 11 gives 0.8 and cell 12 gives
    // 0.
    const auto share = [](int cell, double from, double to) {
        return std::max(0.0, std::min<double>(to, cell + 1) - std::max<double>(from, cell));
    };
    for (const QColor& color : {QColor(6, 182, 212, 217), QColor(0, 0, 0, 115), QColor(200, 40, 40)}) {
        QImage actual(120, 60, QImage::Format_ARGB32_Premultiplied);
        // The background varies in all four channels, with alpha between 135 and 255, so that a
        // slip in any channel's blending shows. The factors keep red and green below 256 at this
        // image size: at most 238 and 236.
        for (int y = 0; y < actual.height(); ++y) {
            for (int x = 0; x < actual.width(); ++x)
                actual.setPixel(x, y, qPremultiply(qRgba(x * 2, y * 4, (x + y) % 256, 255 - (x % 7) * 20)));
        }
        // Copied before the first fill, so the expected pixels are blended over the same
        // background.
        QImage expected = actual;
        {
            QPainter a(&actual);
            RectPainting painting(a);
            ASSERT_TRUE(painting.isDirect());
            for (const QRectF& r : rects)
                painting.fill(r, color);
        }
        const std::uint32_t src = qPremultiply(color.rgba());
        for (const QRectF& r : rects) {
            // From floor up to, but not including, ceil visits the rows the rectangle touches: 5.6
            // to 45.8 gives rows 5 to 45.
            for (int y = static_cast<int>(std::floor(r.top())); y < std::ceil(r.bottom()); ++y) {
                auto* line = reinterpret_cast<std::uint32_t*>(expected.scanLine(y));
                for (int x = static_cast<int>(std::floor(r.left())); x < std::ceil(r.right()); ++x) {
                    const double coverage = share(y, r.top(), r.bottom()) * share(x, r.left(), r.right());
                    // The two shares are multiplied before the single rounding to 256ths; rounding
                    // each on its own could end one step off. The first rectangle's corner pixel
                    // (10, 5) has 0.7 * 0.4 = 0.28, so 71.68 + 0.5 is cut to 72.
                    line[x] = PixelBlend::over(line[x], src, static_cast<std::uint32_t>(coverage * 256 + 0.5));
                }
            }
        }
        int differing = 0;
        for (int y = 0; y < actual.height(); ++y) {
            for (int x = 0; x < actual.width(); ++x)
                differing += actual.pixel(x, y) != expected.pixel(x, y);
        }
        EXPECT_EQ(differing, 0) << color.name(QColor::HexArgb).toStdString();
    }
}

// Reference: the segment's path filled and stroked by the raster engine, pens with flat caps and mitred joins.
void paintWithPath(QPainter& painter, const AnnularSector& sector, std::span<const SectorPainting::Layer> layers)
{
    const QPainterPath path = SectorPainting::path(sector);
    // The layers go on in list order, each over the ones before, so translucent strokes mix with
    // the fill below them. A stroke width of 0 stands for a fill.
    for (const SectorPainting::Layer& layer : layers) {
        if (layer.strokeWidth > 0)
            painter.strokePath(path, QPen(layer.color, layer.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        else
            painter.fillPath(path, layer.color);
    }
}

// Radii are in pixels and angles in radians; sweep is added to start to give the end angle. The
// text in what labels failures and also becomes the test's name.
struct SectorCase {
    const char* what;
    double inner, outer, start, sweep;
    // How many of the layer sets below to compare.
    std::size_t layerSets = 3;
};

class SectorPaintingTest : public ::testing::TestWithParam<SectorCase> {};

TEST_P(SectorPaintingTest, MatchesTheRasterEngine)
{
    const SectorCase& sc = GetParam();
    // The centre lies off the pixel grid, so the edges cut through pixels. The largest outer
    // radius used, 152, reaches x = 312.3, which leaves room for the widest stroke on the 320
    // pixel canvas.
    const AnnularSector sector{QPointF(160.3, 159.6), sc.inner, sc.outer, sc.start, sc.start + sc.sweep};
    // The sunburst's layer sets: plain, dimmed with the filter outline, hovered.
    const std::vector<std::vector<SectorPainting::Layer>> layerSets = {
        {{QColor(60, 120, 200), 0}, {QColor(0, 0, 0, 115), 0.5}},
        {{QColor(60, 120, 200, 46), 0}, {QColor(0, 0, 0, 115), 0.5}, {QColor(6, 182, 212, 217), 1.5}},
        {{QColor(200, 90, 40), 0},
         {QColor(0, 0, 0, 115), 0.5},
         {QColor(255, 255, 255, 26), 0},
         {QColor(255, 255, 255, 217), 2}},
    };
    // The smaller of the two counts wins: the whole ring asks for 2 sets and so skips the third,
    // which holds the stroke of width 2.
    for (std::size_t set = 0; set < std::min(sc.layerSets, layerSets.size()); ++set) {
        const auto& layers = layerSets[set];
        QImage reference = canvas(QColor(20, 20, 20));
        QImage actual = reference;
        {
            QPainter r(&reference);
            r.setRenderHint(QPainter::Antialiasing);
            paintWithPath(r, sector, layers);
            QPainter a(&actual);
            a.setRenderHint(QPainter::Antialiasing);
            SectorPainting sectors(a);
            // On the fallback, paint() draws through the path as the reference does, and the
            // raster engine would merely be compared with itself.
            ASSERT_TRUE(sectors.isDirect());
            sectors.paint(sector, layers);
        }
        const Comparison c = compare(reference, actual);
        EXPECT_LE(c.worstFlat, 2) << sc.what;
        // Qt draws arcs as cubic curves, up to a tenth of a pixel off the circle at these radii, and its joins
        // differ at a few corner pixels (where two edges a pixel apart meet a ring).
        EXPECT_LE(c.worstEdge, 128) << sc.what;
        // Works together with the limit above: at most 4 pixels may lie between 49 and 128 levels
        // off.
        EXPECT_LE(c.farOff, 4) << sc.what;
        EXPECT_LE(c.meanEdge, 6.0) << sc.what;
        EXPECT_GT(c.edgePixels, 50) << sc.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SectorPaintingTest,
    ::testing::Values(SectorCase{"quarter", 40, 120, -kPi / 2, kPi / 2}, SectorCase{"thin", 60, 150, 0.3, 0.009},
                      SectorCase{"half", 30, 100, 0.7, kPi}, SectorCase{"wide", 50, 140, 2.0, 4.4},
                      // Qt strokes the seam of a whole ring with a wider band than the pen: the thin pen only.
                      SectorCase{"ring", 50, 140, -kPi, 2 * kPi, 2},
                      SectorCase{"almost a ring", 50, 140, 0.4, 2 * kPi - 0.01},
                      SectorCase{"across the seam", 20, 60, 3.0, 1.0}, SectorCase{"thin ring", 140, 152, 0.1, 2.5}),
    [](const ::testing::TestParamInfo<SectorCase>& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so "almost a ring"
        // turns into "almost_a_ring". The names must also differ from each other after that
        // change. The cast matters because isalnum() is undefined for negative char values.
        std::string name = info.param.what;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(SectorPaintingRing, DiscAndRingMatchTheRasterEngine)
{
    const QPointF center(150.4, 140.7);
    const std::vector<SectorPainting::Layer> layers = {{QColor(26, 26, 26), 0}, {QColor(255, 255, 255, 46), 1}};
    for (const double inner : {0.0, 35.5}) {
        QImage reference = canvas(QColor(60, 120, 200));
        QImage actual = reference;
        {
            QPainter r(&reference);
            r.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addEllipse(center, 70, 70);
            // A path fills by the odd-even rule by default, so the second circle cuts a hole into
            // the first. With an inner radius of 0 the shape stays a full disc.
            if (inner > 0)
                path.addEllipse(center, inner, inner);
            r.fillPath(path, layers[0].color);
            // The pen width repeats the second layer's stroke width; the two must change together.
            r.strokePath(path, QPen(layers[1].color, 1));
            QPainter a(&actual);
            a.setRenderHint(QPainter::Antialiasing);
            SectorPainting sectors(a);
            ASSERT_TRUE(sectors.isDirect());
            sectors.paintRing(center, inner, 70, layers);
        }
        const Comparison c = compare(reference, actual);
        EXPECT_LE(c.worstFlat, 2) << inner;
        EXPECT_LE(c.worstEdge, 64) << inner;
        EXPECT_LE(c.meanEdge, 8.0) << inner;
    }
}

TEST(SectorPaintingScaled, FollowsAUniformScaleAndFallsBackOtherwise)
{
    const AnnularSector sector{QPointF(80, 80), 20, 60, 0.2, 1.9};
    const std::vector<SectorPainting::Layer> layers = {{QColor(60, 120, 200), 0}, {QColor(0, 0, 0, 115), 0.5}};
    QImage reference = canvas(Qt::black);
    QImage actual = reference;
    {
        QPainter r(&reference);
        r.setRenderHint(QPainter::Antialiasing);
        // Doubled, the sector has its centre at (160, 160), an outer radius of 120 and a stroke
        // one pixel wide, so the direct painter has to scale position, radii and pen alike.
        r.scale(2, 2);
        paintWithPath(r, sector, layers);
        QPainter a(&actual);
        a.setRenderHint(QPainter::Antialiasing);
        a.scale(2, 2);
        SectorPainting sectors(a);
        ASSERT_TRUE(sectors.isDirect());
        sectors.paint(sector, layers);
    }
    const Comparison c = compare(reference, actual);
    EXPECT_LE(c.worstFlat, 2);
    EXPECT_LE(c.meanEdge, 8.0);

    // A rotated painter goes through the path: the same pixels as the reference.
    QImage rotatedReference = canvas(Qt::black);
    QImage rotated = rotatedReference;
    {
        QPainter r(&rotatedReference);
        r.setRenderHint(QPainter::Antialiasing);
        r.translate(160, 160);
        r.rotate(30);
        paintWithPath(r, sector, layers);
        QPainter a(&rotated);
        a.setRenderHint(QPainter::Antialiasing);
        a.translate(160, 160);
        a.rotate(30);
        SectorPainting sectors(a);
        // paint() has to draw on either path, so a caller need not ask isDirect() first.
        EXPECT_FALSE(sectors.isDirect());
        sectors.paint(sector, layers);
    }
    EXPECT_EQ(rotated, rotatedReference);
}

} // namespace

namespace {

class RenderedTextTest : public ::testing::Test {
protected:
    // Draws the block glyph by glyph into one image and through the rendered-text cache into another, twice (the
    // second time from the cache), under the painter set-up `place` gives.
    template <typename Place>
    Comparison compareDrawings(const MapTextCache::Block& block, const QRectF& rect, const QColor& color, Place place)
    {
        QImage reference = canvas(QColor(40, 70, 110));
        QImage actual = reference;
        {
            QPainter r(&reference);
            place(r);
            // The reference is drawn twice as well, because translucent edge pixels grow denser
            // when text is laid over itself; one pass against two would differ there.
            MapTextCache::drawGlyphs(r, block, rect, color);
            MapTextCache::drawGlyphs(r, block, rect, color);
            QPainter a(&actual);
            place(a);
            const DirectTarget target = DirectTarget::of(a);
            EXPECT_NE(target.image, nullptr);
            cache.draw(a, target, block, rect, color);
            cache.draw(a, target, block, rect, color);
        }
        // Two images left blank would compare as equal, so this keeps the test from passing on
        // nothing.
        EXPECT_NE(reference, canvas(QColor(40, 70, 110))) << "text was drawn";
        return compare(reference, actual);
    }

    // Shared by all drawings of one test, so a later position or colour meets what earlier ones
    // left in the cache; the next test starts with a new one.
    MapTextCache cache;
};

TEST_F(RenderedTextTest, MatchesGlyphByGlyphDrawing)
{
    // The references below point into this block and the next, so both must stay in scope as long
    // as the references are used.
    const MapTextCache::SharedBlock nameBlock =
        cache.measure(MapFont::montserrat(12, QFont::Medium), QStringLiteral("Quarterly report final.pdf"), {90, 40});
    const MapTextCache::SharedBlock percentBlock = cache.measure(MapFont::mono(24), QStringLiteral("42%"), {200, 100});
    const MapTextCache::Block& name = *nameBlock;
    const MapTextCache::Block& percent = *percentBlock;
    ASSERT_GT(name.runs.size(), 0);
    const auto none = [](QPainter&) {};
    for (const QPointF at : {QPointF(10, 10), QPointF(20.3, 31.7), QPointF(100.55, 80.125)}) {
        for (const auto* block : {&name, &percent}) {
            const Comparison whole = compareDrawings(*block, QRectF(at, block->size), Qt::white, none);
            EXPECT_LE(whole.worstEdge, 8) << at.x();
            const Comparison dim = compareDrawings(*block, QRectF(at, block->size), QColor(255, 255, 255, 174), none);
            EXPECT_LE(dim.worstEdge, 8) << at.x();
        }
        // Cut to fewer lines and a narrower width.
        const Comparison cut =
            compareDrawings(name, QRectF(at, QSizeF(name.size.width() - 9.5, 10.4)), QColor(6, 182, 212), none);
        EXPECT_LE(cut.worstEdge, 8) << at.x();
    }
    // Turned along a ring, and at twice the scale.
    const auto turned = [](QPainter& p) {
        p.translate(160.4, 150.2);
        p.rotate(-63.5);
    };
    EXPECT_LE(compareDrawings(name, QRectF(QPointF(-40, -8), name.size), Qt::white, turned).worstEdge, 8);
    const auto doubled = [](QPainter& p) { p.scale(2, 2); };
    EXPECT_LE(compareDrawings(name, QRectF(QPointF(7.3, 9.9), name.size), Qt::white, doubled).worstEdge, 8);
}

} // namespace
