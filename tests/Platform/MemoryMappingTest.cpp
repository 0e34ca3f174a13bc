#include "Platform/MemoryMapping.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Whether any page of [at, at + bytes) is still mapped: mincore() fails with ENOMEM on a range with unmapped pages,
// so each page is asked on its own.
bool anyPageMapped(char* at, std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    unsigned char residency = 0;
    for (std::size_t offset = 0; offset < bytes; offset += page) {
        if (::mincore(at + offset, page, &residency) == 0)
            return true;
    }
    return false;
}

TEST(UnmapGradually, LeavesNothingMappedWhateverTheSizeOrState)
{
    struct Case {
        const char* what;
        std::size_t bytes;
        std::size_t touched; // leading bytes written before the unmap
        std::size_t accessibleBytes; // the rest stays PROT_NONE, as a reservation's unused tail
    };
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::vector<Case> cases{
        {"one page", 4096, 4096, 4096},
        {"small, untouched", 3 * MiB, 0, 3 * MiB},
        {"large, all written", 96 * MiB, 96 * MiB, 96 * MiB},
        {"large, not a whole number of stretches", 80 * MiB + 4096, 80 * MiB + 4096, 80 * MiB + 4096},
        {"large reservation, partly mapped", 256 * MiB, 40 * MiB, 72 * MiB},
    };
    for (const Case& c : cases) {
        void* p = ::mmap(nullptr, c.bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(p, MAP_FAILED) << c.what << ": " << std::strerror(errno);
        auto* at = static_cast<char*>(p);
        ASSERT_EQ(::mprotect(at, c.accessibleBytes, PROT_READ | PROT_WRITE), 0) << c.what;
        std::memset(at, 0x5a, c.touched);
        ASSERT_TRUE(anyPageMapped(at, c.bytes)) << c.what;

        platform::unmapGradually(p, c.bytes);
        EXPECT_FALSE(anyPageMapped(at, c.bytes)) << c.what;
    }
}

} // namespace
