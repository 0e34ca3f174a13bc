/*
 * Prints a line per mark() from three sources: the steady clock, /proc/self/statm for resident
 * memory and mallinfo2() for the heap.
 */
#include "Vostrand/filetree/ScanPhases.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <malloc.h>

#include <unistd.h>

namespace vostrand::ScanPhases {

namespace {

const bool g_enabled = std::getenv("VOSTRAND_SCAN_PHASES") != nullptr;

long residentKiB()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    // statm counts pages: with 4096-byte pages, 2560 resident pages give 2560 * 4 = 10240 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

void mark(const char* phase)
{
    if (!g_enabled)
        return;
    static std::mutex mutex;
    // Set by the first call, which therefore reports about 0 ms; later calls measure from the mark
    // before.
    static auto last = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    const struct mallinfo2 heap = ::mallinfo2();
    std::fprintf(stderr, "phase %-8s %8.1f ms  resident %6.1f MiB  heap in use %6.1f MiB\n", phase,
                 std::chrono::duration<double, std::milli>(now - last).count(), residentKiB() / 1024.0,
                 static_cast<double>(heap.uordblks) / (1 << 20));
    last = now;
}

} // namespace vostrand::ScanPhases
