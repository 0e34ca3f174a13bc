// Laying out the disk maps of a scan root at 1600 x 1000 for a tree of ten thousand nodes and for one of a
// million. Both trees draw the same tiles and segments; the larger one holds its extra nodes below the drawing. A
// layout's cost should follow what is drawn, so both should cost about the same.

#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/SunburstLayout.h"
#include "Vostrand/maps/TreemapLayout.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "BenchTree.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace vostrand;
using namespace benchtree;

namespace {

constexpr MapRect kCanvas{0, 0, 1600, 1000};

// One folder holding every file: the other extreme, where everything lies at the displayed depth.
FileTreePtr flatTree(std::size_t nodeCount)
{
    FileTreeBuilder builder("/flat", "flat", 4096);
    Random random(0xf1a7);
    std::string name;
    for (std::size_t i = 1; i < nodeCount; ++i) {
        name = "file";
        name += std::to_string(i);
        builder.addFile(FileTreeBuilder::kRoot, name, 1024 + random.below(1 << 20));
    }
    return std::move(builder).finish();
}

const FileTree& tree(std::size_t nodeCount)
{
    static std::map<std::size_t, FileTreePtr> trees;
    auto& slot = trees[nodeCount];
    if (!slot)
        slot = syntheticTree(nodeCount);
    return *slot;
}

const FileTree& flat(std::size_t nodeCount)
{
    static std::map<std::size_t, FileTreePtr> trees;
    auto& slot = trees[nodeCount];
    if (!slot)
        slot = flatTree(nodeCount);
    return *slot;
}

// One relayout of the treemap as the view requests it: the tiles and the node index for them.
void treemap(benchmark::State& state)
{
    const FileTree& t = tree(static_cast<std::size_t>(state.range(0)));
    std::size_t tiles = 0;
    for (auto _ : state) {
        auto result = TreemapLayout::layout(t.root(), kCanvas);
        MapNodeIndex index(t.root());
        tiles = result.size();
        benchmark::DoNotOptimize(result.data());
        benchmark::DoNotOptimize(index);
    }
    state.counters["tiles"] = static_cast<double>(tiles);
    state.counters["nodes"] = static_cast<double>(t.nodeCount());
}

// The deepest planned folder that holds entries: the same node, with the same children, in both trees.
const FileNode& deepestFolder(const FileTree& t)
{
    const std::vector<PlannedEntry> entries = plannedEntries();
    std::size_t deepest = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[entries[i].parent].depth >= entries[deepest].depth)
            deepest = entries[i].parent;
    }
    const std::string name = "item" + std::to_string(deepest);
    for (const FileNode& n : t.nodes()) {
        if (n.name() == name)
            return n;
    }
    return t.root();
}

// The same with that deep folder selected, so its whole path is expanded below the normal depth.
void treemapDeepSelection(benchmark::State& state)
{
    const FileTree& t = tree(static_cast<std::size_t>(state.range(0)));
    const FileNode& selected = deepestFolder(t);
    std::size_t tiles = 0;
    for (auto _ : state) {
        TreemapLayout::Options options;
        options.selectedPath = selectedPathIds(&selected, t.root());
        auto result = TreemapLayout::layout(t.root(), kCanvas, options);
        MapNodeIndex index(t.root(), MapNodeIndex::kDefaultLevels, &selected);
        tiles = result.size();
        benchmark::DoNotOptimize(result.data());
        benchmark::DoNotOptimize(index);
    }
    state.counters["tiles"] = static_cast<double>(tiles);
    state.counters["depth"] = selected.depth();
}

void sunburst(benchmark::State& state)
{
    const FileTree& t = tree(static_cast<std::size_t>(state.range(0)));
    std::size_t segments = 0;
    for (auto _ : state) {
        auto result = SunburstLayout::layout(t.root(), kCanvas);
        MapNodeIndex index(t.root());
        segments = result.segments.size();
        benchmark::DoNotOptimize(result.segments.data());
        benchmark::DoNotOptimize(index);
    }
    state.counters["segments"] = static_cast<double>(segments);
}

// Both maps of the flat tree. Each still sums every child of the folder it lays out (the "Other" tile's size and
// the sunburst's angles are shares of that sum), so this one grows with the folder, not with the drawing.
void flatFolder(benchmark::State& state)
{
    const FileTree& t = flat(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto tiles = TreemapLayout::layout(t.root(), kCanvas);
        auto rings = SunburstLayout::layout(t.root(), kCanvas);
        benchmark::DoNotOptimize(tiles.data());
        benchmark::DoNotOptimize(rings.segments.data());
    }
}

} // namespace

BENCHMARK(treemap)->Arg(kSmallTree)->Arg(kLargeTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(sunburst)->Arg(kSmallTree)->Arg(kLargeTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(treemapDeepSelection)->Arg(kSmallTree)->Arg(kLargeTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(flatFolder)->Arg(kSmallTree)->Arg(kLargeTree)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
