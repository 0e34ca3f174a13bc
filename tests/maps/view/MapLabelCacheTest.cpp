// Both map painters over more distinct labels than their text cache holds: every label is drawn as a painter that
// never runs out of room draws it.
#include "MapViewFixtures.h"

#include "Vostrand/maps/MapItemIds.h"
#include "Vostrand/maps/view/SunburstPainter.h"
#include "Vostrand/maps/view/TreemapPainter.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numbers>
#include <string>

using namespace vostrand;

namespace {

// Odd, so that the cache starts over now at a label's first text and now at its second, which the painter
// measures while it still holds the first.
constexpr qsizetype kFewBlocks = 41;
constexpr int kLabels = 84;
constexpr double kPi = std::numbers::pi;

QImage canvas()
{
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

// Label text drawn in the dark appearance: near white, unlike any fill.
int labelPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += std::min({qRed(p), qGreen(p), qBlue(p)}) > 200;
        }
    }
    return count;
}

// The same scene by two painters of one kind.
template <typename Painter, typename Scene>
std::pair<QImage, QImage> paintBoth(Painter& first, Painter& second, const Scene& scene)
{
    std::pair<QImage, QImage> images(canvas(), canvas());
    {
        QPainter painter(&images.first);
        first.paint(painter, scene);
    }
    {
        QPainter painter(&images.second);
        second.paint(painter, scene);
    }
    return images;
}

// A page of the labels painted twice: by a painter whose text cache holds few blocks and, for comparison, by one
// whose cache holds them all. Both keep their caches from page to page, as a map's painter does between repaints.
struct Pages {
    int count;
    std::function<std::pair<QImage, QImage>(int page)> paint;
};

// Folders "folder 000" ... each holding one file of its own size: header strips with a name and a detail each.
Pages treemapPages()
{
    FileTreeBuilder b("/labels", "labels", 0);
    for (int i = 0; i < kLabels; ++i) {
        const auto folder = b.addDirectory(FileTreeBuilder::kRoot, "folder " + std::to_string(1000 + i).substr(1), 0);
        b.addFile(folder, "content", 1000 * static_cast<std::uint64_t>(i + 1));
    }
    const FileTreePtr tree = std::move(b).finish();
    auto index = std::make_shared<MapNodeIndex>(tree->root());
    auto few = std::make_shared<TreemapPainter>(MapTextCache(kFewBlocks));
    auto all = std::make_shared<TreemapPainter>();
    constexpr int kColumns = 4;
    constexpr int kRows = 7;
    constexpr int kPerPage = kColumns * kRows;
    const auto paint = [=](int page) {
        std::vector<TileRect> tiles;
        for (int k = 0; k < kPerPage && page * kPerPage + k < kLabels; ++k) {
            TileRect t;
            t.id = newMapItemId();
            t.nodeID = tree->root().children()[static_cast<std::size_t>(page * kPerPage + k)].id();
            t.rect = {(k % kColumns) * 100.0, (k / kColumns) * 42.0, 96, 40};
            t.topLevelIndex = k;
            t.isLeaf = false;
            tiles.push_back(t);
        }
        TreemapScene scene;
        scene.size = QSizeF(400, 300);
        scene.tiles = tiles;
        scene.index = index.get();
        scene.scanRootId = tree->root().id();
        scene.totalSize = tree->root().size();
        scene.scheme = ColorScheme::dark;
        scene.accent = QColor(0x06, 0xb6, 0xd4);
        return paintBoth(*few, *all, scene);
    };
    return {(kLabels + kPerPage - 1) / kPerPage, paint};
}

// Files of distinct names and percentages in ring 0, 21 segments to a page; the centre disc names the folder.
Pages sunburstPages()
{
    FileTreeBuilder b("/labels", "labels", 0);
    for (int i = 0; i < kLabels; ++i)
        b.addFile(FileTreeBuilder::kRoot, "file " + std::to_string(1000 + i).substr(1) + ".txt",
                  1000 + 100 * static_cast<std::uint64_t>(i));
    const FileTreePtr tree = std::move(b).finish();
    auto index = std::make_shared<MapNodeIndex>(tree->root());
    auto few = std::make_shared<SunburstPainter>(MapTextCache(kFewBlocks));
    auto all = std::make_shared<SunburstPainter>();
    constexpr int kPerPage = 21;
    const auto paint = [=](int page) {
        std::vector<SunburstSegment> segments;
        for (int k = 0; k < kPerPage && page * kPerPage + k < kLabels; ++k) {
            SunburstSegment s;
            s.id = newMapItemId();
            s.nodeID = tree->root().children()[static_cast<std::size_t>(page * kPerPage + k)].id();
            s.ring = 0;
            s.topLevelIndex = k;
            s.startAngle = -kPi / 2 + k * 2 * kPi / kPerPage;
            s.endAngle = s.startAngle + 2 * kPi / kPerPage;
            s.innerRadius = 110;
            s.outerRadius = 148;
            segments.push_back(s);
        }
        SunburstScene scene;
        scene.size = QSizeF(400, 300);
        scene.segments = segments;
        scene.geometry = SunburstGeometry{{200, 150}, 60, 40, 5};
        scene.index = index.get();
        // Shares of a larger whole, from 1.0% one decimal apart: every label's percentage is a text of its own.
        scene.totalSize = 100000;
        scene.displayRoot = &tree->root();
        scene.canDrillUp = true;
        scene.scheme = ColorScheme::dark;
        scene.accent = QColor(0x06, 0xb6, 0xd4);
        return paintBoth(*few, *all, scene);
    };
    return {(kLabels + kPerPage - 1) / kPerPage, paint};
}

struct Map {
    const char* name;
    Pages (*pages)();
};

class MapPainterLabels : public ::testing::TestWithParam<Map> {};

TEST_P(MapPainterLabels, MoreLabelsThanTheTextCacheHoldsAreAllDrawnWhole)
{
    const Pages pages = GetParam().pages();
    for (int page = 0; page < pages.count; ++page) {
        const auto [few, all] = pages.paint(page);
        EXPECT_GT(labelPixels(all), 400) << "page " << page << ": labels are drawn at all";
        EXPECT_EQ(few, all) << "page " << page;
    }
}

INSTANTIATE_TEST_SUITE_P(BothMaps, MapPainterLabels,
                         ::testing::Values(Map{"treemap", &treemapPages}, Map{"sunburst", &sunburstPages}),
                         [](const ::testing::TestParamInfo<Map>& info) { return std::string(info.param.name); });

} // namespace
