// Laying out the disk maps of a scan root at 1600 x 1000 for a tree of ten thousand nodes and for one of a
// million. Both trees draw the same tiles and segments; the larger one holds its extra nodes below the drawing. A
// layout's cost should follow what is drawn, so both should cost about the same.

#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/SunburstLayout.h"
#include "Vostrand/maps/TreemapLayout.h"
#include "Vostrand/filetree/FileTreeBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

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

constexpr std::size_t kSmallTree = 10'000;
constexpr std::size_t kLargeTree = 1'000'000;
// Nodes this deep lie below everything either map draws without a selection (the treemap's three levels, the
// sunburst's five rings).
constexpr int kBelowTheDrawing = 6;

struct PlannedEntry {
    std::size_t parent = 0;
    int depth = 0;
    bool isDirectory = false;
    std::uint64_t size = 0;
};

// The ten-thousand-node tree, breadth-first: folders of 4 to 15 entries, a third of them folders, files of 1 KiB
// to 3 MiB. Entry 0 is the root.
std::vector<PlannedEntry> plannedEntries()
{
    std::vector<PlannedEntry> entries{{0, 0, true, 4096}};
    Random random(0x5eed);
    std::deque<std::size_t> folders{0};
    while (entries.size() < kSmallTree && !folders.empty()) {
        const std::size_t folder = folders.front();
        folders.pop_front();
        const std::uint64_t count = 4 + random.below(12);
        for (std::uint64_t i = 0; i < count && entries.size() < kSmallTree; ++i) {
            PlannedEntry e{folder, entries[folder].depth + 1, random.below(3) == 0, 4096};
            if (e.isDirectory)
                folders.push_back(entries.size());
            else
                e.size = (std::uint64_t{1} << (10 + random.below(12))) + random.below(1 << 20);
            entries.push_back(e);
        }
    }
    return entries;
}

// The planned tree with `nodeCount` nodes: beyond ten thousand, each file at kBelowTheDrawing or deeper becomes a
// folder of the same size holding enough files to reach the count. Every node the maps draw keeps its name, size
// and place; only what lies below the drawing grows.
FileTreePtr syntheticTree(std::size_t nodeCount)
{
    const std::vector<PlannedEntry> entries = plannedEntries();
    std::size_t deepFiles = 0;
    for (const PlannedEntry& e : entries)
        deepFiles += !e.isDirectory && e.depth >= kBelowTheDrawing;
    const std::size_t extra = nodeCount > entries.size() ? nodeCount - entries.size() : 0;
    const std::uint64_t filesPerDeepFile = deepFiles == 0 ? 0 : (extra + deepFiles - 1) / deepFiles;

    FileTreeBuilder builder("/bench", "bench", entries[0].size);
    std::vector<FileTreeBuilder::Ref> refs{FileTreeBuilder::kRoot};
    std::string name;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const PlannedEntry& e = entries[i];
        const FileTreeBuilder::Ref parent = refs[e.parent];
        name = "item";
        name += std::to_string(i);
        if (e.isDirectory) {
            refs.push_back(builder.addDirectory(parent, name, e.size));
        } else if (filesPerDeepFile > 0 && e.depth >= kBelowTheDrawing) {
            const FileTreeBuilder::Ref folder = builder.addDirectory(parent, name, 0);
            refs.push_back(folder);
            const std::uint64_t part = e.size / filesPerDeepFile;
            for (std::uint64_t k = 0; k < filesPerDeepFile; ++k) {
                name = "part";
                name += std::to_string(k);
                builder.addFile(folder, name, k == 0 ? part + e.size % filesPerDeepFile : part);
            }
        } else {
            refs.push_back(builder.addFile(parent, name, e.size));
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
