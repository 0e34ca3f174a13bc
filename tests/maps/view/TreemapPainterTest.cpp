// Pixels of the treemap painter at known points, over hand-placed tiles of a small tree.
#include "MapViewFixtures.h"

#include "Vostrand/maps/MapItemIds.h"
#include "Vostrand/core/TreemapColorPalette.h"
#include "Vostrand/maps/TreemapLayout.h"
#include "Vostrand/maps/view/MapColors.h"
#include "Vostrand/maps/view/TreemapPainter.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace vostrand;
using namespace mapviewtest;

namespace {

// Checks the treemap painter's colours, dimming, outlines, labels and empty states by reading
// pixels at places where the expected blend can be worked out. In the fixture tests a test sets
// tiles and scene options, and paint() derives the index and the selection's ancestors from them
// before drawing. The scene keeps its settings between calls, so one test can compare pictures
// that differ in a single option. Label tiers and the locator's position are also checked directly
// through static functions. The final test takes a computed layout instead and compares two ways
// of drawing it.
const QColor kCyan(0x06, 0xb6, 0xd4);

// Whether the tile is a leaf is the caller's choice and not read from the node, so a folder such
// as music can be drawn as a plain tile. Depth and top-level index feed the expected colours.
TileRect tileFor(const FileNode& node, MapRect rect, std::int64_t depth, std::int64_t topLevelIndex, bool isLeaf)
{
    TileRect t;
    t.id = newMapItemId();
    t.nodeID = node.id();
    t.rect = rect;
    t.depth = depth;
    t.topLevelIndex = topLevelIndex;
    t.isLeaf = isLeaf;
    return t;
}

class TreemapPainterTest : public ::testing::Test {
protected:
    // Dimmed and translucent fills blend with this colour, so expected values in the dark scheme
    // are calculated over black.
    QColor background(ColorScheme scheme) const { return scheme == ColorScheme::dark ? Qt::black : Qt::white; }

    QImage paint(ColorScheme scheme = ColorScheme::dark)
    {
        // The index is extended towards the selection, so scene.selected has to be set before
        // paint() is called.
        index = MapNodeIndex(tree->root(), MapNodeIndex::kDefaultLevels, scene.selected);
        ancestors.clear();
        // With withAncestors off the set stays empty, which gives a picture of the same selection
        // without the ancestors' outlines.
        if (scene.selected && withAncestors) {
            // Starts at the parent, so the selected node is not among its own ancestors.
            for (const FileNode* n = scene.selected->parent(); n; n = n->parent())
                ancestors.insert(n->id());
        }
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(background(scheme));
        scene.size = QSizeF(400, 300);
        scene.tiles = tiles;
        scene.index = &index;
        scene.scanRootId = tree->root().id();
        scene.totalSize = tree->root().size();
        scene.selectedAncestors = &ancestors;
        scene.scheme = scheme;
        scene.accent = kCyan;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        TreemapPainter().paint(painter, scene);
        return image;
    }

    // Declared before the three references below, which point into it. A test that replaces the
    // tree must not use them afterwards.
    FileTreePtr tree = smallTree();
    const FileNode& docs = child(tree->root(), "docs");
    const FileNode& photo = child(tree->root(), "photo.jpg");
    const FileNode& music = child(tree->root(), "music");
    std::vector<TileRect> tiles;
    MapNodeIndex index;
    NodeIdSet ancestors;
    bool withAncestors = true;
    TreemapScene scene;
};

TEST_F(TreemapPainterTest, FillsFollowColourModeAndAppearance)
{
    // Tiles narrower than 22 points carry no label, so their middles show the bare fill.
    tiles = {tileFor(photo, {10, 10, 20, 20}, 1, 2, true), tileFor(music, {40, 10, 20, 20}, 0, 3, true)};
    struct Case {
        ColorScheme scheme;
        ColorMode mode;
        QColor photoFill;
        QColor musicFill;
    };
    using namespace TreemapColorPalette;
    // The palette takes the top-level index first and the depth second, matching the tiles: photo
    // has index 2 at depth 1, music index 3 at depth 0. In Extension mode music is neutral because
    // its node is a folder, although its tile is marked as a leaf.
    const Case cases[] = {
        {ColorScheme::dark, ColorMode::Category, MapColors::fromRgb(colorForTopLevelIndex(2, 1, ColorScheme::dark)),
         MapColors::fromRgb(colorForTopLevelIndex(3, 0, ColorScheme::dark))},
        {ColorScheme::light, ColorMode::Category, MapColors::fromRgb(colorForTopLevelIndex(2, 1, ColorScheme::light)),
         MapColors::fromRgb(colorForTopLevelIndex(3, 0, ColorScheme::light))},
        {ColorScheme::dark, ColorMode::Extension,
         MapColors::fromRgb(colorForCategory(FileCategory::image, 1, ColorScheme::dark)),
         MapColors::fromRgb(neutral(ColorScheme::dark))},
        {ColorScheme::light, ColorMode::Extension,
         MapColors::fromRgb(colorForCategory(FileCategory::image, 1, ColorScheme::light)),
         MapColors::fromRgb(neutral(ColorScheme::light))},
    };
    for (const Case& c : cases) {
        scene.colorMode = c.mode;
        const QImage image = paint(c.scheme);
        // Both points are the middles of their tiles: 10 to 30 across for the photo, 40 to 60 for
        // the music folder.
        EXPECT_TRUE(pixelNear(image, 20, 20, c.photoFill)) << int(c.scheme) << " " << int(c.mode);
        EXPECT_TRUE(pixelNear(image, 50, 20, c.musicFill)) << int(c.scheme) << " " << int(c.mode);
    }
}

TEST_F(TreemapPainterTest, FilterDimsTo018AndSelectionFocusTo03)
{
    const MapRect photoRect{10, 10, 20, 20};
    // The music folder's tile reaches two points beyond this one on every side and comes first in
    // the list, so the song is painted on top of it.
    const MapRect songRect{40, 10, 20, 20};
    const FileNode& song = music.children()[0];
    tiles = {tileFor(photo, photoRect, 0, 1, true), tileFor(music, {38, 8, 24, 24}, 0, 2, false),
             tileFor(song, songRect, 1, 2, true)};
    const QColor photoFill = MapColors::fromRgb(TreemapColorPalette::colorForTopLevelIndex(1, 0, ColorScheme::dark));
    const QColor songFill = MapColors::fromRgb(TreemapColorPalette::colorForTopLevelIndex(2, 1, ColorScheme::dark));

    scene.filter = QStringLiteral("SONG");
    QImage image = paint();
    EXPECT_TRUE(pixelNear(image, 20, 20, over(MapColors::withOpacity(photoFill, 0.18), Qt::black)));
    EXPECT_TRUE(pixelNear(image, 50, 20, songFill)) << "a match in any letter case keeps its colour";

    scene.filter.clear();
    // The photo lies outside the music folder and is dimmed to 0.3, while the song belongs to the
    // selected subtree and keeps its colour.
    scene.selected = &music;
    image = paint();
    EXPECT_TRUE(pixelNear(image, 20, 20, over(MapColors::withOpacity(photoFill, 0.3), Qt::black)));
    EXPECT_TRUE(pixelNear(image, 50, 20, songFill)) << "inside the selected subtree";

    // The music folder is still selected, so the song is inside the focus but fails the filter.
    scene.filter = QStringLiteral("photo");
    image = paint();
    // Read from the inside out: black, the folder's colour at 0.18, then the song's colour at
    // 0.18. Both tiles fail the filter, and the folder shows through the song.
    EXPECT_TRUE(pixelNear(image, 50, 20,
                          over(MapColors::withOpacity(songFill, 0.18),
                               over(MapColors::withOpacity(MapColors::fromRgb(TreemapColorPalette::colorForTopLevelIndex(
                                                                2, 0, ColorScheme::dark)),
                                                            0.18),
                                    Qt::black))))
        << "failing the filter wins over the focus";

    // Every tile lies under the scan root, so there is nothing outside the focus to dim.
    scene.selected = &tree->root();
    scene.filter.clear();
    image = paint();
    EXPECT_TRUE(pixelNear(image, 20, 20, photoFill)) << "selecting the scan root dims nothing";
}

TEST_F(TreemapPainterTest, LocatorStaysInsideTheCanvas)
{
    const MapRect tiny{398.5, 100, 1, 1};
    const MapRect locator = TreemapPainter::locatorRect(tiny, QSizeF(400, 300), 14);
    // The tile's centre is at 399, so a locator 14 wide would run from 392 to 406. It is pushed
    // back to 400 - 14 = 386. Vertically it fits and stays centred on 100.5.
    EXPECT_DOUBLE_EQ(locator.x, 386);
    EXPECT_DOUBLE_EQ(locator.width, 14);
    EXPECT_DOUBLE_EQ(locator.y, 100.5 - 7);
    // Here the right-hand limit would be 10 - 14 = -4, and the left edge at 0 takes precedence.
    EXPECT_DOUBLE_EQ(TreemapPainter::locatorRect({5, 5, 3, 3}, QSizeF(10, 10), 14).x, 0) << "larger than the canvas";
    // A position that is not a number has to end up at 0 and not travel on into the drawing.
    EXPECT_DOUBLE_EQ(TreemapPainter::locatorRect({std::nan(""), 5, 3, 3}, QSizeF(100, 100), 14).x, 0);

    // Only 0.2 points wide and close to the right edge. With the 14-point side used above, its
    // locator covers 386 to 400 across and 94.5 to 108.5 down.
    tiles = {tileFor(photo, {398.8, 100, 0.2, 3}, 0, 0, true)};
    scene.selected = &photo;
    const QImage image = paint();
    // The locator's middle: its cyan fill at 0.3 over the canvas, though the tile is too thin to paint by itself.
    EXPECT_TRUE(pixelNear(image, 392, 101, over(MapColors::withOpacity(kCyan, 0.3), Qt::black), 6));
    EXPECT_TRUE(isCyanish(image.pixelColor(387, 101))) << "its outline";
}

TEST_F(TreemapPainterTest, SelectionOutlinesSubtreeAndDashedAncestors)
{
    // Edges on half points, so the strokes cover whole pixels; each mark is checked over the same scene without it.
    const FileNode& report = docs.children()[0];
    tiles = {tileFor(docs, {20.5, 20.5, 200, 200}, 0, 4, false), tileFor(report, {40.5, 60.5, 100, 100}, 1, 4, true)};
    // The same tiles without a selection. The outline colours are expected as blends over these
    // pixels.
    const QImage unmarked = paint();
    scene.selected = &docs;
    QImage image = paint();
    // A stroke one point wide along x = 20.5 covers pixel column 20 completely, so the full
    // opacity of 0.95 can be expected there.
    EXPECT_TRUE(pixelNear(image, 20, 120, over(MapColors::withOpacity(kCyan, 0.95), unmarked.pixelColor(20, 120))))
        << "the selected tile's outline";
    EXPECT_TRUE(pixelNear(image, 40, 120, over(MapColors::withOpacity(kCyan, 0.55), unmarked.pixelColor(40, 120))))
        << "the subtree's outline";

    scene.selected = &report;
    // Gives the comparison picture for the dashes: the same selection, but with no ancestor to
    // outline.
    withAncestors = false;
    const QImage noAncestors = paint();
    withAncestors = true;
    image = paint();
    int dashOn = 0;
    int dashOff = 0;
    // Follows the top edge of the docs tile for 170 pixels. Three on and three off make about 85
    // of each, and asking for more than 70 leaves room for pixels that a dash covers only in part.
    for (int x = 30; x < 200; ++x) {
        const QColor under = noAncestors.pixelColor(x, 20);
        // The second condition keeps a pixel that did not change at all from passing as a dash
        // through the tolerance.
        if (pixelNear(image, x, 20, over(MapColors::withOpacity(kCyan, 0.45), under)) && image.pixelColor(x, 20) != under)
            ++dashOn;
        else if (pixelNear(image, x, 20, under, 0))
            ++dashOff;
    }
    EXPECT_GT(dashOn, 70) << "the ancestor's outline: 3 on, 3 off";
    EXPECT_GT(dashOff, 70);
    EXPECT_TRUE(pixelNear(image, 40, 120, over(MapColors::withOpacity(kCyan, 0.95), unmarked.pixelColor(40, 120)), 30))
        << "the selected tile";
}

TEST_F(TreemapPainterTest, LabelTiersAtTheirBoundaries)
{
    struct Case {
        double w, h;
        bool isLeaf;
        std::int64_t depth;
        TreemapPainter::LabelTier tier;
    };
    using T = TreemapPainter::LabelTier;
    // Most rows sit at a limit or just past it: a container 38 high has a header and one 37 high
    // does not, width 56 gives tier3 and 55 gives tier4, width 22 still has a label and 21 has
    // none. The two 200 by 100 rows differ only in depth, which decides between tier1 and tier2. A
    // container 79 wide gets no header even at a height of 100.
    const Case cases[] = {
        {100, 40, false, 1, T::header}, {100, 38, false, 1, T::header}, {100, 37, false, 1, T::tier2},
        {100, 37, true, 1, T::tier2},   {200, 100, true, 0, T::tier1},  {200, 100, true, 1, T::tier2},
        {79, 100, false, 0, T::tier3},  {56, 24, true, 2, T::tier3},    {55, 24, true, 2, T::tier4},
        {40, 18, true, 2, T::tier4},    {30, 20, true, 2, T::tier5},    {22, 14, true, 2, T::tier5},
        {21, 100, true, 0, T::none},    {100, 13.9, true, 0, T::none},
    };
    for (const Case& c : cases) {
        // Only the size, the leaf flag and the depth are filled in, as these are what the table
        // varies.
        TileRect t;
        t.rect = {0, 0, c.w, c.h};
        t.isLeaf = c.isLeaf;
        t.depth = c.depth;
        EXPECT_EQ(TreemapPainter::labelTier(t), c.tier) << c.w << "x" << c.h << " leaf " << c.isLeaf;
    }

    // The header strip: black 0.18 over the container's fill across its top 14 points.
    tiles = {tileFor(docs, {20, 20, 100, 40}, 0, 4, false)};
    const QColor fill = MapColors::fromRgb(TreemapColorPalette::colorForTopLevelIndex(4, 0, ColorScheme::dark));
    const QImage image = paint();
    // The tile starts at y = 20, so the strip covers 20 to 34. This point is inside it near the
    // corner, and (70, 50) lies below it on the bare fill.
    EXPECT_TRUE(pixelNear(image, 22, 22, over(MapColors::black(0.18), fill)));
    EXPECT_TRUE(pixelNear(image, 70, 50, fill));
}

TEST_F(TreemapPainterTest, LockHoverAndDimmedTilesWithoutMarks)
{
    TileRect locked = tileFor(docs, {10, 10, 30, 30}, 0, 4, true);
    // The flag that brings up the lock. The tile is marked as a leaf and 30 by 30 in size.
    locked.isSystemCritical = true;
    tiles = {locked, tileFor(photo, {100, 10, 20, 20}, 0, 1, true)};
    scene.hoveredId = photo.id();
    const QColor docsFill = MapColors::fromRgb(TreemapColorPalette::colorForTopLevelIndex(4, 0, ColorScheme::dark));
    const QColor photoFill = MapColors::fromRgb(TreemapColorPalette::colorForTopLevelIndex(1, 0, ColorScheme::dark));

    QImage image = paint();
    EXPECT_TRUE(pixelNear(image, 18, 20, over(MapColors::white(0.72), docsFill), 12)) << "the lock's body";
    // At 20 points wide the photo's tile has no label, so its middle shows just the hover's white
    // at 0.1 over the fill.
    EXPECT_TRUE(pixelNear(image, 110, 20, over(MapColors::white(0.1), photoFill))) << "the hover fill";

    // Matches neither name, so both tiles are dimmed. A lock still drawn at this point would make
    // the pixel much brighter than the dimmed fill.
    scene.filter = QStringLiteral("zzz");
    image = paint();
    EXPECT_TRUE(pixelNear(image, 18, 20, over(MapColors::withOpacity(docsFill, 0.18), Qt::black)))
        << "no lock on a dimmed tile";
}

TEST_F(TreemapPainterTest, EmptyStatesCentreTheirTexts)
{
    // Lists from top to bottom the rows that hold anything but black, each once, so front() and
    // back() are the first and last rows of the text.
    auto inkRows = [](const QImage& image) {
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) != QColor(Qt::black)) {
                    rows.push_back(y);
                    break;
                }
            }
        }
        return rows;
    };
    scene.lastScanSkipped = 3;
    // With full disk access the skipped items alone bring no subtitle, so this picture holds the
    // title by itself.
    scene.hasFullDiskAccess = true;
    const std::vector<int> titleOnly = inkRows(paint());
    ASSERT_FALSE(titleOnly.empty());
    // The canvas is 300 high, so the midpoint between the first and last text rows should be near
    // 150.
    EXPECT_NEAR((titleOnly.front() + titleOnly.back()) / 2.0, 150, 4) << "the title is centred";

    scene.hasFullDiskAccess = false;
    const std::vector<int> withSubtitle = inkRows(paint());
    ASSERT_FALSE(withSubtitle.empty());
    // Both pictures differ only in the access flag, so ink more than ten rows further down has to
    // come from the subtitle.
    EXPECT_GT(withSubtitle.back(), titleOnly.back() + 10) << "the subtitle lies below the title";
}

TEST_F(TreemapPainterTest, HostileNamesPaintWithoutTrouble)
{
    FileTreeBuilder b("/x", "x", 0);
    // Far longer than any tile is wide, so the label has to be shortened or cut.
    b.addFile(FileTreeBuilder::kRoot, std::string(4096, 'n'), 500);
    // The first two bytes can never occur in valid UTF-8, and a tag and a line break follow. The
    // literal is split before "evil" because a hex escape takes in every hex digit after it, and
    // "e" is one.
    b.addFile(FileTreeBuilder::kRoot, "\xff\xfe<b>\n\xe2\x80\xae" "evil", 400);
    // From here on docs, photo and music belong to the tree that was replaced, so the tiles are
    // made from the new root's children.
    tree = std::move(b).finish();
    tiles = {tileFor(tree->root().children()[0], {0, 0, 300, 200}, 0, 0, true),
             tileFor(tree->root().children()[1], {300, 0, 100, 200}, 0, 1, true)};
    const QImage image = paint();
    EXPECT_FALSE(image.isNull());
}

} // namespace

namespace {

// Nested folders over a 32-bit premultiplied image (drawn by the painter's own rasterisers, which leave out what
// opaque children cover) and over an image QPainter must draw into itself: the same map.
TEST(TreemapPainterPaths, OwnRasterisersMatchThePainter)
{
    // Builds 3 folders with 4 subfolders of 5 files each, 60 files in all. The root and the
    // folders are added with size 0, so their space in the layout comes from the files.
    FileTreeBuilder b("/nest", "nest", 0);
    for (int i = 0; i < 3; ++i) {
        const auto top = b.addDirectory(FileTreeBuilder::kRoot, "folder" + std::to_string(i), 0);
        for (int j = 0; j < 4; ++j) {
            const auto mid = b.addDirectory(top, "sub" + std::to_string(j), 0);
            for (int k = 0; k < 5; ++k)
                b.addFile(mid, "file" + std::to_string(k) + ".txt", 1000 + 377 * ((i * 20 + j * 5 + k) % 7));
        }
    }
    const FileTreePtr tree = std::move(b).finish();
    const FileNode& selected = tree->root().children()[1];
    // The fractional size puts tile edges between pixels, where the two ways of drawing have to
    // agree on partial coverage. The image is a little larger, so the map's right and bottom edges
    // are compared too.
    const std::vector<TileRect> tiles = TreemapLayout::layout(tree->root(), MapRect{0, 0, 397.5, 301.3});
    const MapNodeIndex index(tree->root(), MapNodeIndex::kDefaultLevels, &selected);
    // The selected node is a top-level folder, so the root is its only ancestor.
    NodeIdSet ancestors{tree->root().id()};

    struct Case {
        const char* what;
        QString filter;
        const FileNode* selected;
        std::optional<FileNode::Id> hovered;
    };
    // "file1" matches one file in each subfolder, 12 of 60, so most tiles become translucent and
    // what lies beneath them matters. The last case adds the outlines and a hover inside the
    // selected folder.
    const std::vector<Case> cases = {{"plain", {}, nullptr, std::nullopt},
                                     {"filtered", QStringLiteral("file1"), nullptr, std::nullopt},
                                     {"selected and hovered", {}, &selected, selected.children()[0].id()}};
    for (const Case& c : cases) {
        TreemapScene scene;
        scene.size = QSizeF(400, 310);
        scene.tiles = tiles;
        scene.index = &index;
        scene.scanRootId = tree->root().id();
        scene.totalSize = tree->root().size();
        scene.selected = c.selected;
        scene.selectedAncestors = &ancestors;
        scene.hoveredId = c.hovered;
        scene.filter = c.filter;
        scene.scheme = ColorScheme::dark;
        scene.accent = QColor(0x06, 0xb6, 0xd4);
        // Only the image format differs between the two calls, and it decides which way of drawing
        // the painter takes.
        const auto paintInto = [&](QImage::Format format) {
            QImage image(400, 310, format);
            image.fill(Qt::black);
            QPainter painter(&image);
            TreemapPainter().paint(painter, scene);
            // Painting has to be finished before the image is read for the conversion.
            painter.end();
            return image.convertToFormat(QImage::Format_ARGB32);
        };
        const QImage own = paintInto(QImage::Format_ARGB32_Premultiplied);
        const QImage reference = paintInto(QImage::Format_ARGB32);
        int worst = 0;
        int farOff = 0;
        long sum = 0;
        for (int y = 0; y < own.height(); ++y) {
            for (int x = 0; x < own.width(); ++x) {
                const QRgb a = own.pixel(x, y);
                const QRgb r = reference.pixel(x, y);
                // The difference of a pixel is that of its worst colour channel, from 0 to 255.
                const int d = std::max({std::abs(qRed(a) - qRed(r)), std::abs(qGreen(a) - qGreen(r)),
                                        std::abs(qBlue(a) - qBlue(r))});
                worst = std::max(worst, d);
                farOff += d > 48;
                sum += d;
            }
        }
        // Antialiased edges and glyph placement within a pixel differ by a little (a hundred-odd pixels of text
        // edges); a fill left out or painted twice would change thousands.
        EXPECT_LE(farOff, 250) << c.what;
        // The image has 124,000 pixels, so the differences may add up to 124,000 at most. This
        // catches a slight shift over large areas, which would never reach the 48 needed to count
        // as far off.
        EXPECT_LE(static_cast<double>(sum) / (own.width() * own.height()), 1.0) << c.what;
        // Makes sure a full map was compared, since two nearly empty pictures would also agree.
        EXPECT_GT(tiles.size(), 60u);
    }
}

} // namespace
