#include "Platform/MemoryMapping.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kStretch = std::size_t{16} << 20;
constexpr std::size_t kWorthIt = std::size_t{64} << 20;
// What a freed heap block's first bytes hold for the allocator (its free-list links) stays out of the range.
constexpr std::uintptr_t kAllocatorHead = 64;

// Failures only mean fewer pages go back early; whatever is left is freed by the unmapping or the free after it.
void giveBack(char* from, char* to)
{
    while (from < to) {
        const std::size_t length = std::min(kStretch, static_cast<std::size_t>(to - from));
        ::madvise(from, length, MADV_DONTNEED);
        from += length;
    }
}

// A huge page's worth: one populating call stays well under a millisecond whatever the page size.
constexpr std::uintptr_t kPopulateStretch = std::uintptr_t{2} << 20;

// The whole pages inside [begin, end): the first page boundary at or after `begin`, the last at or before `end`.
std::pair<std::uintptr_t, std::uintptr_t> wholePages(std::uintptr_t begin, std::uintptr_t end)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return {(begin + page - 1) & ~(page - 1), end & ~(page - 1)};
}

} // namespace

void unmapGradually(void* base, std::size_t bytes)
{
    if (!base || bytes == 0)
        return;
    auto* const at = static_cast<char*>(base);
    if (bytes >= kWorthIt)
        giveBack(at, at + bytes);
    ::munmap(base, bytes);
}

void releasePagesBeforeFree(void* data, std::size_t bytes)
{
    if (!data || bytes < kWorthIt)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto [first, last] = wholePages(begin + kAllocatorHead, begin + bytes);
    if (last > first)
        giveBack(reinterpret_cast<char*>(first), reinterpret_cast<char*>(last));
}

bool populateGradually(void* data, std::size_t bytes, PageUse use)
{
    if (!data || bytes == 0)
        return true;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const auto [first, last] = wholePages(begin, begin + bytes);
    if (use == PageUse::write) {
        // A write fault takes only the lock of its own mapping: where huge pages are allowed, one per huge page
        // fills it whole, and the populating calls below find those pages present.
        for (std::uintptr_t at = (first + kPopulateStretch - 1) & ~(kPopulateStretch - 1); at < last;
             at += kPopulateStretch)
            __atomic_fetch_add(reinterpret_cast<char*>(at), 0, __ATOMIC_RELAXED);
    }
    const int advice = use == PageUse::write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
    for (std::uintptr_t from = first; from < last;) {
        // Stretches end on huge-page boundaries, so that no huge page is split between two calls.
        const std::uintptr_t to = std::min(last, (from + kPopulateStretch) & ~(kPopulateStretch - 1));
        if (::madvise(reinterpret_cast<void*>(from), to - from, advice) != 0)
            return false;
        from = to;
    }
    return true;
}

} // namespace platform
