// Cache load against scanning, on a real folder: medians of several runs of each.
//
//   scan_cache_bench FOLDER [RUNS]
//   scan_cache_bench --synthetic ENTRIES [RUNS]
//   scan_cache_bench --seed STORE_FOLDER FOLDER
//
// Prints the node count, the tree file's size, the time to save synchronously, how long a background save holds
// the calling thread, the time to load (the store's parallel loader, and the plain reader on the same bytes), and the
// scan times of both engines. --synthetic builds a tree of about ENTRIES entries in memory instead of scanning (no
// scan times): folders of a few to a few thousand entries, names repeating as they do on disk. --seed scans FOLDER
// with the parallel engine once and saves it, fresh for a day, into the scan cache at STORE_FOLDER (the app's is
// $XDG_DATA_HOME/Vostrand/scans), so that an app started there reopens it: what bench/app-start times.
#include "Vostrand/scanning/ScanCacheStore.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ScanCache.h"
#include "Vostrand/filetree/ScanService.h"
#include "Vostrand/filetree/TurboScanService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace vostrand;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

FileTreePtr completedTree(ScanStream stream)
{
    FileTreePtr tree;
    while (auto update = stream.next()) {
        if (auto* done = std::get_if<ScanCompleted>(&*update))
            tree = done->tree;
    }
    return tree;
}

FileTreePtr syntheticTree(std::size_t entries)
{
    std::mt19937_64 random(2026);
    FileTreeBuilder b("/synthetic", "synthetic", 4096);
    std::vector<FileTreeBuilder::Ref> folders{FileTreeBuilder::kRoot};
    std::size_t made = 1;
    for (std::size_t f = 0; made < entries; ++f) {
        const FileTreeBuilder::Ref parent = folders[random() % folders.size()];
        const auto folder = b.addDirectory(parent, "dir" + std::to_string(f % 5000), 4096);
        folders.push_back(folder);
        ++made;
        const std::size_t files = random() % 4 == 0 ? random() % 2000 : random() % 12;
        for (std::size_t i = 0; i < files && made < entries; ++i, ++made)
            b.addFile(folder, "file" + std::to_string(i) + (i % 3 ? ".c" : ".jpg"), random() % 1000000);
    }
    return std::move(b).finish();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    const ScanEntryRules::Options options{.showHidden = true, .hasFullDiskAccess = true};
    if (std::string(argv[1]) == "--seed") {
        if (argc < 4) {
            std::fprintf(stderr, "usage: %s --seed STORE_FOLDER FOLDER\n", argv[0]);
            return 2;
        }
        TurboScanService service(platform::Clock::system(), {});
        const FileTreePtr scanned = completedTree(service.scan(argv[3], options));
        if (!scanned) {
            std::fprintf(stderr, "scan of %s failed\n", argv[3]);
            return 1;
        }
        const ScanCacheStore store(argv[2]);
        store.save(argv[3], *scanned, 24);
        if (!store.load(argv[3])) {
            std::fprintf(stderr, "the scan of %s did not land in %s\n", argv[3], argv[2]);
            return 1;
        }
        std::printf("%zu entries of %s saved in %s\n", scanned->nodeCount(), argv[3], argv[2]);
        return 0;
    }
    const bool synthetic = std::string(argv[1]) == "--synthetic";
    if (synthetic && argc < 3) {
        std::fprintf(stderr, "usage: %s --synthetic ENTRIES [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string folder = synthetic ? "/synthetic" : argv[1];
    const int runArg = synthetic ? 3 : 2;
    const int runs = argc > runArg ? std::max(1, std::atoi(argv[runArg])) : 5;

    std::vector<double> sequential, parallel;
    FileTreePtr tree;
    if (synthetic)
        tree = syntheticTree(static_cast<std::size_t>(std::atoll(argv[2])));
    for (int i = 0; i < runs && !synthetic; ++i) {
        ScanService service;
        sequential.push_back(millisecondsOf([&] { tree = completedTree(service.scan(folder, options)); }));
    }
    for (int i = 0; i < runs && !synthetic; ++i) {
        TurboScanService service(platform::Clock::system(), {});
        parallel.push_back(millisecondsOf([&] { tree = completedTree(service.scan(folder, options)); }));
    }
    if (!tree) {
        std::fprintf(stderr, "scan of %s failed\n", folder.c_str());
        return 1;
    }

    char pattern[] = "/tmp/vostrand-cache-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string directory = pattern;
    const ScanCacheStore store(directory + "/scans");

    std::vector<double> saves, handOffs, loads;
    for (int i = 0; i < runs; ++i) {
        saves.push_back(millisecondsOf([&] { store.save(folder, *tree, 24); }));
        QFuture<void> pending;
        handOffs.push_back(millisecondsOf([&] { pending = store.saveInBackground(folder, tree, 24); }));
        pending.waitForFinished();
    }
    std::size_t loadedNodes = 0;
    for (int i = 0; i < runs; ++i) {
        loads.push_back(millisecondsOf([&] {
            const auto entry = store.load(folder);
            loadedNodes = entry ? entry->tree->nodeCount() : 0;
        }));
    }
    // The plain reader on the same bytes, for comparison.
    std::vector<double> plainLoads;
    {
        std::ifstream in(store.treeFilePath(folder), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (int i = 0; i < runs; ++i)
            plainLoads.push_back(millisecondsOf([&] { ScanCache::decode(bytes, folder); }));
    }
    const auto fileSize = std::filesystem::file_size(store.treeFilePath(folder));
    std::filesystem::remove_all(directory);
    if (loadedNodes != tree->nodeCount()) {
        std::fprintf(stderr, "load gave %zu nodes, expected %zu\n", loadedNodes, tree->nodeCount());
        return 1;
    }

    const double load = median(loads);
    std::printf("nodes                    %zu\n", tree->nodeCount());
    std::printf("tree file                %.1f MB (%.1f bytes per node)\n", fileSize / 1e6,
                static_cast<double>(fileSize) / tree->nodeCount());
    std::printf("save (encode + write)    %8.1f ms\n", median(saves));
    std::printf("background save, caller  %8.3f ms\n", median(handOffs));
    std::printf("load                     %8.1f ms\n", load);
    std::printf("plain reader (in memory) %8.1f ms\n", median(plainLoads));
    if (synthetic)
        return 0;
    std::printf("scan, sequential         %8.1f ms   load is %.1fx faster\n", median(sequential),
                median(sequential) / load);
    std::printf("scan, parallel           %8.1f ms   load is %.1fx faster\n", median(parallel),
                median(parallel) / load);
    return 0;
}
