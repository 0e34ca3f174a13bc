// One repaint of the disk maps at 1600 x 1000 into a raster image, painting only: the layout is made once before
// timing, as the views keep it between repaints. The maps paint their pictures on a thread of their own, so a first
// paint (a new tree or layout) is how long until it shows, not a stall of the GUI thread; it is also timed at
// 1200 x 800, the window size of bench/gui-latency. The treemap shows a tree of three full levels (about two thousand
// tiles, labelled where they have room); hover, filter and selection variants repaint the same tiles. The sunburst
// shows the five rings of the million-node bench tree's root.

#include "BenchTree.h"

#include "Vostrand/core/Typography.h"
#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/SunburstLayout.h"
#include "Vostrand/maps/TreemapLayout.h"
#include "Vostrand/maps/view/SunburstPainter.h"
#include "Vostrand/maps/view/TreemapPainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VOSTRAND_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define VOSTRAND_COLLECT()
#endif

using namespace vostrand;

namespace {

constexpr MapRect kCanvas{0, 0, 1600, 1000};

// 12 folders of 12 folders of 14 files of 1 to 3 MB: the treemap's three levels, all of them drawn.
const FileTreePtr& treemapTree()
{
    static const FileTreePtr tree = [] {
        FileTreeBuilder b("/paint", "paint", 0);
        benchtree::Random random(0x7a1e);
        for (int i = 0; i < 12; ++i) {
            const auto top = b.addDirectory(FileTreeBuilder::kRoot, std::string("folder").append(std::to_string(i)), 0);
            for (int j = 0; j < 12; ++j) {
                const auto mid = b.addDirectory(top, std::string("sub").append(std::to_string(j)), 0);
                for (int k = 0; k < 14; ++k) {
                    const std::string name = std::string("file").append(std::to_string(k)).append(".dat");
                    b.addFile(mid, name, 1'000'000 + random.below(2'000'000));
                }
            }
        }
        return std::move(b).finish();
    }();
    return tree;
}

struct TreemapFixture {
    std::vector<TileRect> tiles;
    MapNodeIndex index;
    NodeIdSet ancestors;
    const FileNode* selected = nullptr;
};

TreemapFixture treemapFixture(const FileNode* selected, MapRect canvas)
{
    const FileTree& t = *treemapTree();
    TreemapFixture f;
    TreemapLayout::Options options;
    options.selectedPath = selectedPathIds(selected, t.root());
    f.tiles = TreemapLayout::layout(t.root(), canvas, options);
    f.index = MapNodeIndex(t.root(), MapNodeIndex::kDefaultLevels, selected);
    f.selected = selected;
    for (const FileNode* n = selected ? selected->parent() : nullptr; n; n = n->parent())
        f.ancestors.insert(n->id());
    return f;
}

enum class Variant { plain, hovered, filtered, selected };

// The second argument 1 paints with a new painter each time: nothing measured or rendered yet, as the first paint
// of a view.
bool fresh(const benchmark::State& state)
{
    return state.range(1) != 0;
}

// The third argument is the canvas width: 1600 (x 1000) or 1200 (x 800).
MapRect canvasOf(const benchmark::State& state)
{
    if (state.range(2) == 1200)
        return {0, 0, 1200, 800};
    return kCanvas;
}

void treemapRepaint(benchmark::State& state)
{
    const auto variant = static_cast<Variant>(state.range(0));
    const FileTree& t = *treemapTree();
    const FileNode* selected = variant == Variant::selected ? &t.root().children()[0] : nullptr;
    const MapRect canvas = canvasOf(state);
    const TreemapFixture f = treemapFixture(selected, canvas);

    TreemapScene scene;
    scene.size = QSizeF(canvas.width, canvas.height);
    scene.tiles = f.tiles;
    scene.index = &f.index;
    scene.scanRootId = t.root().id();
    scene.totalSize = t.root().size();
    scene.selected = f.selected;
    scene.selectedAncestors = &f.ancestors;
    scene.scheme = ColorScheme::dark;
    scene.accent = QColor(0x06, 0xb6, 0xd4);
    if (variant == Variant::hovered)
        scene.hoveredId = t.root().children()[1].id();
    if (variant == Variant::filtered)
        scene.filter = QStringLiteral("file1");

    QImage image(static_cast<int>(canvas.width), static_cast<int>(canvas.height), QImage::Format_ARGB32_Premultiplied);
    TreemapPainter painter;
    if (!fresh(state)) {
        // A repaint: the labels were planned by the paint before.
        QPainter p(&image);
        painter.paint(p, scene);
    }
    // Under `valgrind --tool=callgrind --collect-atstart=no` only the timed paints count.
    VOSTRAND_COLLECT();
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        if (fresh(state)) {
            TreemapPainter first;
            first.paint(p, scene);
        } else {
            painter.paint(p, scene);
        }
    }
    VOSTRAND_COLLECT();
    state.counters["tiles"] = static_cast<double>(f.tiles.size());
}

void sunburstRepaint(benchmark::State& state)
{
    const auto variant = static_cast<Variant>(state.range(0));
    static const FileTreePtr tree = benchtree::syntheticTree(benchtree::kLargeTree);
    const FileNode& root = tree->root();
    const MapRect canvas = canvasOf(state);
    const SunburstLayoutResult layout = SunburstLayout::layout(root, canvas);
    const MapNodeIndex index(root);

    SunburstScene scene;
    scene.size = QSizeF(canvas.width, canvas.height);
    scene.segments = layout.segments;
    scene.geometry = layout.geometry;
    scene.index = &index;
    scene.totalSize = root.size();
    scene.displayRoot = &root;
    scene.scheme = ColorScheme::dark;
    scene.accent = QColor(0x06, 0xb6, 0xd4);
    if (variant == Variant::hovered)
        scene.hoveredId = root.children()[0].id();
    if (variant == Variant::filtered)
        scene.filter = QStringLiteral("item1");

    QImage image(static_cast<int>(canvas.width), static_cast<int>(canvas.height), QImage::Format_ARGB32_Premultiplied);
    SunburstPainter painter;
    for (auto _ : state) {
        image.fill(Qt::black);
        QPainter p(&image);
        if (fresh(state)) {
            SunburstPainter first;
            first.paint(p, scene);
        } else {
            painter.paint(p, scene);
        }
    }
    state.counters["segments"] = static_cast<double>(layout.segments.size());
}

} // namespace

BENCHMARK(sunburstRepaint)
    ->ArgNames({"variant", "fresh", "width"})
    ->ArgsProduct({{0, 1, 2}, {0}, {1600}})
    ->Args({0, 1, 1600})
    ->Args({0, 1, 1200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(treemapRepaint)
    ->ArgNames({"variant", "fresh", "width"})
    ->ArgsProduct({{0, 1, 2, 3}, {0}, {1600}})
    ->Args({0, 1, 1600})
    ->Args({0, 1, 1200})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Typography::registerFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
