/*
 * Obtains memory for large arrays and has its pages populated ahead of use. A Block maps its
 * memory from the caller's threshold upwards and takes it from the heap below that, and remembers
 * which, since freeing and populating depend on it. Populating is cut into pieces that a
 * ParallelLoop can share out.
 */
#include "Vostrand/filetree/LargeArrays.h"

#include "Vostrand/filetree/ParallelLoop.h"

#include <new>

#include <sys/mman.h>

namespace vostrand {

namespace {

// One populating call per piece: big enough that handing pieces to threads costs nothing.
constexpr std::size_t kPopulatePiece = std::size_t{32} << 20;

} // namespace

void LargeArrays::adviseHugePages(const void* begin, const void* end)
{
    constexpr std::uintptr_t kHugePage = 2 << 20;
    // Rounds inwards to whole 2 MiB pages, so neighbouring memory isn't advised: 3 MiB to 9 MiB
    // becomes 4 MiB to 8 MiB, and a range holding no whole page is left alone.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void LargeArrays::populate(const void* begin, const void* end)
{
    constexpr std::size_t kWorthIt = 64 << 10;
    const auto bytes = static_cast<std::size_t>(static_cast<const std::byte*>(end) - static_cast<const std::byte*>(begin));
    if (bytes >= kWorthIt)
        platform::populateGradually(const_cast<void*>(begin), bytes, platform::PageUse::write);
}

void LargeArrays::populateInPieces(void* data, std::size_t bytes, platform::PageUse use, ParallelLoop* loop)
{
    auto* const base = static_cast<std::byte*>(data);
    // Takes piece numbers, not bytes: 70 MiB makes three pieces, and the min() ends the last at 70
    // MiB instead of 96.
    const auto body = [base, bytes, use](std::size_t begin, std::size_t end) {
        const std::size_t from = begin * kPopulatePiece;
        platform::populateGradually(base + from, std::min(end * kPopulatePiece, bytes) - from, use);
    };
    const std::size_t pieces = (bytes + kPopulatePiece - 1) / kPopulatePiece;
    if (loop)
        loop->run(pieces, 1, body);
    else if (pieces > 0)
        body(0, pieces);
}

LargeArrays::Block::Block(std::size_t bytes, std::size_t mappedFrom)
    : m_bytes(bytes)
{
    if (bytes >= mappedFrom) {
        // A fresh anonymous mapping reads as zeros, but the heap branch leaves its bytes
        // uninitialised, so a caller can't count on zeros.
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_data = static_cast<std::byte*>(p);
        m_mapped = true;
        ::madvise(p, bytes, MADV_HUGEPAGE);
    } else {
        m_data = static_cast<std::byte*>(::operator new(std::max<std::size_t>(bytes, 1)));
    }
}

LargeArrays::Block::~Block()
{
    if (!m_data)
        return;
    if (m_mapped)
        platform::unmapGradually(m_data, m_bytes);
    else
        ::operator delete(m_data);
}

void LargeArrays::Block::populate(ParallelLoop* loop) const
{
    if (m_mapped)
        populateInPieces(m_data, m_bytes, platform::PageUse::write, loop);
}

} // namespace vostrand
