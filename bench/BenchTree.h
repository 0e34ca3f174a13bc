#pragma once

// The synthetic trees the map benchmarks share: a ten-thousand-node tree of folders and files, and the same tree
// grown to any node count below what the maps draw.

#include "Vostrand/filetree/FileTreeBuilder.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace benchtree {

using namespace vostrand;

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
inline std::vector<PlannedEntry> plannedEntries()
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
inline FileTreePtr syntheticTree(std::size_t nodeCount)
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

} // namespace benchtree
