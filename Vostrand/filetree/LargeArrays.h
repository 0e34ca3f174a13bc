#pragma once

#include "Platform/MemoryMapping.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vostrand {

class ParallelLoop;

// How the arrays of millions of entries that a scan, the tree's layout and the cache loader fill are held. Fresh
// memory is otherwise faulted in a page at a time on first write, one trap each: under virtualisation and load that
// costs tens of microseconds a page, more than filling the array. So a large array is advised into huge pages, its
// pages are mapped ahead of use (a stretch at a time while it grows, a piece per thread when it is filled at once),
// a doubled array is shrunk before the layout's peak, and every large array is given back without holding up the
// process's other threads (see platform::unmapGradually).
//
// Threads: everything here works on the caller's array only; populateInPieces() runs on the loop given.
class LargeArrays {
public:
    static constexpr std::size_t kPageSize = 4096;
    // `bytes` rounded up to whole pages.
    static constexpr std::size_t pageCeil(std::size_t bytes) { return (bytes + kPageSize - 1) & ~(kPageSize - 1); }

    // Huge pages spare hundreds of thousands of page faults while an array fills. Only the part not yet touched is
    // affected, and only whole 2 MiB pages inside [begin, end).
    static void adviseHugePages(const void* begin, const void* end);
    // Maps [begin, end) ahead of its first writes; small ranges mostly reuse the heap's mapped pages and are left.
    // Kernels before 5.14 refuse and fault as before.
    static void populate(const void* begin, const void* end);
    // Maps `bytes` at `data` ahead of their use, a piece per thread of `loop` (all on the caller without one).
    static void populateInPieces(void* data, std::size_t bytes, platform::PageUse use, ParallelLoop* loop);

    // Frees a vector or string of millions of entries without holding up the other threads for one big unmapping.
    template <typename Array>
    static void free(Array& array)
    {
        platform::releasePagesBeforeFree(array.data(), array.capacity() * sizeof(*array.data()));
        Array().swap(array);
    }

    // Room for `capacity` elements in all, the first `mapped` of them mapped before the old contents are copied over.
    template <typename Array>
    static void reservePopulated(Array& array, std::size_t capacity, std::size_t mapped)
    {
        Array bigger;
        bigger.reserve(capacity);
        adviseHugePages(bigger.data(), bigger.data() + bigger.capacity());
        populate(bigger.data(), bigger.data() + std::min(mapped, bigger.capacity()));
        bigger.insert(bigger.end(), array.begin(), array.end());
        array.swap(bigger);
        free(bigger);
    }

    // Doubling growth for `extra` more elements (a builder grows an element at a time); `mapped` is how many elements
    // of the array are mapped, kept ahead of its size.
    template <typename Array>
    static void growFor(Array& array, std::size_t extra, std::size_t& mapped)
    {
        const std::size_t needed = array.size() + extra;
        if (needed > array.capacity()) {
            const std::size_t capacity = std::max(needed, 2 * array.capacity());
            mapped = mapAhead<Array>(capacity, needed);
            reservePopulated(array, capacity, mapped);
        } else if (needed > mapped) {
            const std::size_t from = mapped;
            mapped = mapAhead<Array>(array.capacity(), needed);
            populate(array.data() + from, array.data() + mapped);
        }
    }

    // A builder that grew by doubling may hold up to twice what it needs through the layout, the process's peak.
    template <typename Array>
    static void shrinkToSize(Array& array)
    {
        if (array.capacity() > array.size() + array.size() / 8)
            reservePopulated(array, array.size(), array.size());
    }

    // Room for `count` elements, mapped.
    template <typename T>
    static void reserve(std::vector<T>& array, std::size_t count)
    {
        array.reserve(count);
        adviseHugePages(array.data(), array.data() + array.capacity());
        populate(array.data(), array.data() + count);
    }

    // Memory for a large array that is filled at once: from `mappedFrom` bytes on, a mapping of its own in huge pages
    // (its pages come zeroed and go back whole), else the heap (not cleared). Owned until released.
    class Block {
    public:
        static constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

        explicit Block(std::size_t bytes, std::size_t mappedFrom = kMappedFrom);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        std::byte* data() const { return m_data; }
        std::size_t bytes() const { return m_bytes; }
        bool mapped() const { return m_mapped; }
        // Maps its pages ahead, a piece per thread of `loop`; nothing for heap memory.
        void populate(ParallelLoop* loop) const;
        // Hands the memory over: a mapping of bytes() (to be unmapped) when mapped(), else heap memory.
        std::byte* release() { return std::exchange(m_data, nullptr); }

    private:
        std::byte* m_data = nullptr;
        std::size_t m_bytes = 0;
        bool m_mapped = false;
    };

    // `count` zeroed T in a Block.
    template <typename T>
    struct Zeroed {
        explicit Zeroed(std::size_t count)
            : block(count * sizeof(T))
            , data(reinterpret_cast<T*>(block.data()))
            , size(count)
        {
            if (!block.mapped())
                std::memset(block.data(), 0, block.bytes());
        }
        T& operator[](std::size_t i) { return data[i]; }
        const T& operator[](std::size_t i) const { return data[i]; }

        Block block;
        T* data;
        std::size_t size;
    };

private:
    // How far past what it needs a growing array is mapped: far enough that mapping takes one call per stretch, near
    // enough that the spare half of a doubled array stays unmapped (mapped, it would count in the scan's peak while
    // the workers' builders wait to be joined).
    template <typename Array>
    static std::size_t mapAhead(std::size_t capacity, std::size_t needed)
    {
        constexpr std::size_t kStretch = 256 << 10;
        return std::min(capacity, needed + std::max(needed / 8, kStretch / sizeof(typename Array::value_type)));
    }
};

} // namespace vostrand
