// Restarts itself as the app's launcher does, then says what the restarted process was given: how often it started
// (one line each), its environment, whether a large block from the allocator may use huge pages, and whether a 4 MiB
// block allocated after a larger one was freed has a mapping of its own (with "mapped", after keepLargeBlocksMapped()).
#include "Platform/HugePageHeap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <malloc.h>
#include <unistd.h>

extern char** environ;

namespace {

// The THPeligible line of the mapping that holds `address`.
int hugePageEligible(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2) // a mapping's first line
            inside = from <= at && at < to;
        else if (inside && line.rfind("THPeligible:", 0) == 0)
            return std::atoi(line.c_str() + std::strlen("THPeligible:"));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    std::printf("started\n");
    std::fflush(stdout);
    platform::restartWithHugePageHeap(argv);
    if (argc > 1 && std::strcmp(argv[1], "mapped") == 0)
        platform::keepLargeBlocksMapped();
    for (char** variable = environ; *variable; ++variable)
        std::printf("env %s\n", *variable);
    void* block = std::malloc(16 << 20);
    std::memset(block, 1, 16 << 20);
    std::printf("huge pages=%d\n", hugePageEligible(block));
    std::free(block); // a mapped block freed: the C library may raise its threshold to its size
    const std::size_t mappedBefore = ::mallinfo2().hblks;
    // Larger than the slack a heap in huge pages keeps at its top, which serves smaller blocks either way.
    void* smaller = std::malloc(4 << 20);
    std::printf("4 MiB block mapped=%d\n", ::mallinfo2().hblks > mappedBefore ? 1 : 0);
    static void* volatile escaped; // else the compiler may leave the unused block out
    escaped = smaller;
    std::free(escaped);
    return 0;
}
