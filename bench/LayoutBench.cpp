// Laying out the disk maps of a scan root at 1600 x 1000 for a tree of ten thousand nodes and for one of a
// million. The two trees share their upper levels (built breadth-first from the same seed); the larger one only
// goes deeper. A layout's cost should follow what is drawn, so both should cost about the same.

#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/SunburstLayout.h"
#include "Vostrand/maps/TreemapLayout.h"
#include "Vostrand/scanning/FileTreeBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

using namespace vostrand;

namespace {

constexpr MapRect kCanvas{0, 0, 1600, 1000};

// splitmix64: small, fast and the same everywhere, so both trees draw the same sequence.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

private:
    std::uint64_t m_state;
};

// Folders of 4 to 15 entries, a third of them folders, files of 1 KiB to 3 MiB, filled breadth-first until
// `nodeCount` nodes exist.
FileTreePtr syntheticTree(std::size_t nodeCount)
{
    FileTreeBuilder builder("/bench", "bench", 4096);
    Random random(0x5eed);
    std::deque<FileTreeBuilder::Ref> folders{FileTreeBuilder::kRoot};
    std::size_t count = 1;
    std::string name;
    while (count < nodeCount && !folders.empty()) {
        const FileTreeBuilder::Ref folder = folders.front();
        folders.pop_front();
        const std::uint64_t entries = 4 + random.below(12);
        for (std::uint64_t i = 0; i < entries && count < nodeCount; ++i, ++count) {
            name = "item";
            name += std::to_string(count);
            if (random.below(3) == 0) {
                folders.push_back(builder.addDirectory(folder, name, 4096));
            } else {
                const std::uint64_t size = (std::uint64_t{1} << (10 + random.below(12))) + random.below(1 << 20);
                builder.addFile(folder, name, size);
            }
        }
    }
    return std::move(builder).finish();
}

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

// The same with the last node of the tree (one of the deepest) selected, so its whole path is expanded.
void treemapDeepSelection(benchmark::State& state)
{
    const FileTree& t = tree(static_cast<std::size_t>(state.range(0)));
    const FileNode& selected = t.nodes().back();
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

BENCHMARK(treemap)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(sunburst)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(treemapDeepSelection)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(flatFolder)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
