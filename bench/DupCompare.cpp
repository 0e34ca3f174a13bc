// The duplicate finder's fast mode against its reference mode on one scanned tree: median wall time of several
// searches each, and a check that both modes give the same groups in the same order. Also the time of the scan
// itself, so "scan + search" can be set beside tools that walk the folder themselves.
//
//   dup_compare FOLDER [RUNS] [READS]
// READS: prefix reads in flight in the fast mode (default: what the storage probe picks).
#include "Vostrand/cleanup/finder/ContentReader.h"
#include "Vostrand/cleanup/finder/DuplicateService.h"
#include "Vostrand/filetree/ScanService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vostrand;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Takes a copy because it sorts. The values must not be empty; main() ensures that by making at
// least one run. For an even count this is the upper of the two middle values: of 1, 2, 3 and 4 it
// gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reads the stream until the scan completes and returns its tree, or null when the stream ends or
// reaches another terminal update first.
FileTreePtr scan(const std::string& folder)
{
    ScanService service;
    ScanStream stream = service.scan(folder, {});
    while (auto update = stream.next()) {
        if (auto* done = std::get_if<ScanCompleted>(&*update))
            return done->tree;
        if (isTerminal(*update))
            break;
    }
    return nullptr;
}

// Copies the result out as relative paths, in the order the service gives groups and files, so
// that main() can compare two modes with a plain ==. `waste` is written only when a search
// completes.
std::vector<std::vector<std::string>> search(DuplicateService& service, const FileTreePtr& tree, std::uint64_t& waste)
{
    DuplicateStream stream = service.findDuplicates(tree, &tree->root());
    std::vector<std::vector<std::string>> groups;
    while (auto update = stream.next(std::chrono::hours(1))) {
        if (auto* done = std::get_if<DuplicateScanCompleted>(&*update)) {
            // The caller passes the same variable for every run, so the sum has to start again
            // from zero or the runs would add up.
            waste = 0;
            for (const DuplicateGroup& group : done->groups) {
                waste += group.wastedBytes();
                groups.emplace_back();
                for (const FileNode* node : group.files)
                    groups.back().push_back(relativePath(*node));
            }
        }
        if (isTerminal(*update))
            break;
    }
    return groups;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: dup_compare FOLDER [RUNS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Text that is not a number becomes 0 in atoi and is raised to 1 here, which keeps the lists
    // of times non-empty for median().
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int reads = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;

    std::vector<double> scanTimes;
    FileTreePtr tree;
    // Every run scans the folder afresh, and the tree of the last run is the one both modes
    // search.
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        tree = scan(folder);
        scanTimes.push_back(seconds(Clock::now() - start));
    }
    if (!tree) {
        std::fprintf(stderr, "scan of %s failed\n", folder.c_str());
        return 1;
    }
    const double scanMedian = median(scanTimes);
    std::printf("corpus %s: %zu nodes, scan median %.3f s, %d runs each\n", folder.c_str(), tree->nodeCount(),
                scanMedian, runs);

    struct Row {
        const char* name;
        DuplicateService::Mode mode;
        double median = 0;
        std::vector<std::vector<std::string>> groups;
        std::uint64_t waste = 0;
    };
    // The reference mode must stay first: rows[0] is the baseline of the printed ratio and of the
    // comparison at the end.
    Row rows[] = {{"finder, reference mode", DuplicateService::Mode::reference, 0, {}, 0},
                  {"finder, fast mode", DuplicateService::Mode::fast, 0, {}, 0}};
    for (Row& row : rows) {
        // One service serves all runs of a mode and is made outside the timed span, so the times
        // cover the searches alone. Groups and waste are those of the last run.
        DuplicateService service({row.mode, reads, nullptr});
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            row.groups = search(service, tree, row.waste);
            times.push_back(seconds(Clock::now() - start));
        }
        row.median = median(times);
    }
    for (const Row& row : rows) {
        // The ratio is the reference median over this row's, so above 1 means faster: 3.0 s
        // against 1.5 s prints 2.00x, and the reference row itself prints 1.00x.
        std::printf("%-28s %8.3f s  groups %6zu  waste %llu bytes  scan+search %.3f s  reference/this %.2fx\n",
                    row.name, row.median, row.groups.size(), static_cast<unsigned long long>(row.waste),
                    scanMedian + row.median, rows[0].median / row.median);
    }
    // Vector equality is sensitive to order, so the same groups in another sequence, or the same
    // files in another order within a group, count as a difference and make the exit status 1.
    const bool same = rows[0].groups == rows[1].groups;
    std::printf("groups identical in both modes: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
