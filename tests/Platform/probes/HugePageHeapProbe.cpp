// Restarts itself as the app's launcher does, then says what the restarted process was given: how often it started
// (one line each), its environment, and whether a large block from the allocator may use huge pages.
#include "Platform/HugePageHeap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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

int main(int, char** argv)
{
    std::printf("started\n");
    std::fflush(stdout);
    platform::restartWithHugePageHeap(argv);
    for (char** variable = environ; *variable; ++variable)
        std::printf("env %s\n", *variable);
    void* block = std::malloc(16 << 20);
    std::memset(block, 1, 16 << 20);
    std::printf("huge pages=%d\n", hugePageEligible(block));
    std::free(block);
    return 0;
}
