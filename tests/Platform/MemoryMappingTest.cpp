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

namespace {

std::size_t residentPages(const char* at, std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> residency((bytes + page - 1) / page);
    if (::mincore(const_cast<char*>(at), bytes, residency.data()) != 0)
        return 0;
    std::size_t count = 0;
    for (const unsigned char r : residency)
        count += r & 1;
    return count;
}

TEST(PopulateGradually, MapsTheWholePagesInsideTheRangeAndKeepsTheirContents)
{
    struct Case {
        const char* what;
        std::size_t bytes;      // of the mapping
        std::size_t offset;     // where the range starts in it
        std::size_t length;     // of the range
        bool written;           // bytes written before, which must survive
        platform::PageUse use;
    };
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::vector<Case> cases{
        {"fresh, to be written, several huge pages and a tail", 9 * MiB + 3 * page, 0, 9 * MiB + 3 * page, false,
         platform::PageUse::write},
        {"already written", 5 * MiB, 0, 5 * MiB, true, platform::PageUse::write},
        {"to be read", 3 * MiB, 0, 3 * MiB, true, platform::PageUse::read},
        {"starting and ending inside a page", 4 * MiB, page / 2, 2 * MiB, false, platform::PageUse::write},
    };
    for (const Case& c : cases) {
        void* mapped = ::mmap(nullptr, c.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED) << c.what;
        auto* const base = static_cast<char*>(mapped);
        ::madvise(base, c.bytes, MADV_HUGEPAGE);
        if (c.written) {
            for (std::size_t i = 0; i < c.bytes; i += page / 4)
                base[i] = static_cast<char>(i / (page / 4) % 251 + 1);
        }
        ASSERT_TRUE(platform::populateGradually(base + c.offset, c.length, c.use)) << c.what;
        const std::size_t first = (c.offset + page - 1) / page * page;
        const std::size_t last = (c.offset + c.length) / page * page;
        EXPECT_EQ(residentPages(base + first, last - first), (last - first) / page) << c.what;
        if (c.written) {
            for (std::size_t i = 0; i < c.bytes; i += page / 4)
                ASSERT_EQ(base[i], static_cast<char>(i / (page / 4) % 251 + 1)) << c.what << " at " << i;
        } else {
            for (std::size_t i = first; i < last; i += 512)
                ASSERT_EQ(base[i], 0) << c.what << " at " << i;
        }
        ::munmap(base, c.bytes);
    }
}

TEST(PopulateGradually, ReadsAFileMappingWithoutChangingIt)
{
    char path[] = "/tmp/populate-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    const std::size_t bytes = (std::size_t{3} << 20) + 123;
    std::vector<char> contents(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        contents[i] = static_cast<char>(i * 7 % 256);
    ASSERT_EQ(::write(fd, contents.data(), bytes), static_cast<ssize_t>(bytes));
    void* mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto* const base = static_cast<const char*>(mapped);
    EXPECT_TRUE(platform::populateGradually(const_cast<char*>(base), bytes, platform::PageUse::read));
    EXPECT_EQ(std::memcmp(base, contents.data(), bytes), 0);
    ::munmap(mapped, bytes);
}

} // namespace
