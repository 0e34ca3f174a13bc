// Freeing a large mapping while another thread maps and unmaps small blocks, as the GUI thread's allocator does:
// how long the free takes, and the other thread's longest mmap + touch + munmap round trip meanwhile. Once with one
// munmap, once with platform::unmapGradually; medians of the runs.
//
//   unmap_bench [MiB] [RUNS] [--huge]
#include "Platform/MemoryMapping.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Result {
    double free = 0;
    double worstRoundTrip = 0;
};

// Both threads work on one address space, whose kernel lock mmap and munmap need, so a long free
// can show up as a long round trip in the other thread.
Result freeOnce(std::size_t bytes, bool huge, bool gradually)
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    // The advice has to come before the memset, whose first writes are what bring the pages in.
    // Without those writes there would be next to nothing to free.
    if (huge)
        ::madvise(p, bytes, MADV_HUGEPAGE);
    std::memset(p, 1, bytes);

    std::atomic<bool> measuring{false};
    std::atomic<bool> stop{false};
    // A plain double is enough: only the other thread writes it, and it is read here after the
    // join.
    double worst = 0;
    std::thread other([&] {
        constexpr std::size_t kBlock = std::size_t{1} << 20;
        while (!stop) {
            const auto start = Clock::now();
            void* q = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (q != MAP_FAILED) {
                // Volatile keeps the compiler from dropping the write, which makes the round trip
                // include a page fault.
                static_cast<volatile char*>(q)[0] = 1;
                ::munmap(q, kBlock);
            }
            // Checked at the end of the trip, so one already under way when measuring begins
            // counts in full.
            if (measuring)
                worst = std::max(worst, millisecondsSince(start));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Gives the other thread time to start and settle into its loop before the free.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    measuring = true;
    const auto start = Clock::now();
    if (gradually)
        platform::unmapGradually(p, bytes);
    else
        ::munmap(p, bytes);
    const double freeing = millisecondsSince(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stop is read only between rounds, so a trip still held up by the free finishes and is
    // recorded before the join.
    stop = true;
    other.join();
    return {freeing, worst};
}

// Needs at least one value. With 7 values it takes index 3, the middle; with 4 it takes index 2,
// the upper of the middle two.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    // Arguments are read by position, so --huge takes effect only after both numbers.
    const bool huge = argc > 3 && std::string(argv[3]) == "--huge";
    const std::size_t bytes = mebibytes << 20;
    for (const bool gradually : {false, true}) {
        std::vector<double> frees;
        std::vector<double> worst;
        for (int run = 0; run < std::max(runs, 1); ++run) {
            const Result r = freeOnce(bytes, huge, gradually);
            frees.push_back(r.free);
            worst.push_back(r.worstRoundTrip);
        }
        // The two medians are taken separately and may come from different runs.
        std::printf("%-10s %zu MiB%s: free %7.1f ms, other thread's longest round trip %7.2f ms (medians of %d)\n",
                    gradually ? "gradually" : "munmap", mebibytes, huge ? " (huge pages)" : "", median(frees),
                    median(worst), std::max(runs, 1));
    }
}
