#include "Platform/MemoryMapping.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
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

// The block's pages go back before its free: its middle reads as zeros, while what the allocator keeps at either end
// survives, so the free that follows (and the allocations after it) still work.
TEST(ReleasePagesBeforeFree, EmptiesALargeBlockButLeavesTheAllocatorsBookkeeping)
{
    struct Case {
        const char* what;
        std::size_t bytes;
        bool released;
    };
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::vector<Case> cases{
        {"small block, kept as it is", 3 * MiB, false},
        {"large block", 72 * MiB + 100, true},
    };
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (const Case& c : cases) {
        auto* block = static_cast<unsigned char*>(std::malloc(c.bytes));
        ASSERT_NE(block, nullptr) << c.what;
        std::memset(block, 0x5a, c.bytes);

        platform::releasePagesBeforeFree(block, c.bytes);
        EXPECT_EQ(block[0], 0x5a) << c.what;
        EXPECT_EQ(block[63], 0x5a) << c.what;
        EXPECT_EQ(block[c.bytes - 1], 0x5a) << c.what << ": the last partial page stays";
        EXPECT_EQ(block[c.bytes / 2], c.released ? 0 : 0x5a) << c.what;
        EXPECT_EQ(block[2 * page + 1], c.released ? 0 : 0x5a) << c.what;
        std::free(block);

        // The allocator is still sound: a block of the same size comes and goes.
        auto* again = static_cast<unsigned char*>(std::malloc(c.bytes));
        ASSERT_NE(again, nullptr) << c.what;
        again[c.bytes - 1] = 1;
        std::free(again);
    }
}

} // namespace
