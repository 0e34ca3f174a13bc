#include "Platform/MemoryMapping.h"

#include <algorithm>

#include <sys/mman.h>

namespace platform {

namespace {

constexpr std::size_t kStretch = std::size_t{16} << 20;
constexpr std::size_t kWorthIt = std::size_t{64} << 20;

} // namespace

void unmapGradually(void* base, std::size_t bytes)
{
    if (!base || bytes == 0)
        return;
    auto* const at = static_cast<char*>(base);
    if (bytes >= kWorthIt) {
        // Failures only mean fewer pages go back early; munmap frees whatever is left.
        for (std::size_t offset = 0; offset < bytes; offset += kStretch)
            ::madvise(at + offset, std::min(kStretch, bytes - offset), MADV_DONTNEED);
    }
    ::munmap(base, bytes);
}

} // namespace platform
