#pragma once

#include <cstddef>

namespace platform {

// Large blocks of memory are freed in a way that keeps the process's other threads running. One munmap of a large
// mapping holds the process's address-space lock for as long as freeing every page takes (a tenth of a second for a
// gigabyte), and every other thread that maps, unmaps or grows its heap in that time waits for it, the GUI thread's
// allocator among them. Giving pages back with MADV_DONTNEED takes that lock only to read, a stretch at a time, so
// the others get in between, and the unmapping that follows has nothing left to free. Small blocks go at once.

// Unmaps [base, base + bytes), a mapping of its own.
void unmapGradually(void* base, std::size_t bytes);

// Gives back the whole pages inside a heap block that is about to be freed (its contents are lost), so that the
// free that follows does not hold the lock for long. Only for a block the caller frees next, and only with nothing
// else living in it; the allocator's own bookkeeping at either end of the block is left alone.
void releasePagesBeforeFree(void* data, std::size_t bytes);

// Maps in the pages of [data, data + bytes) ahead of their use, without holding up the process's other threads: a
// populating madvise holds the address-space lock for reading over its whole range, and a writer (another thread's
// mmap, mprotect, or heap growth) waits for all of it. Pages to be written are first faulted in a huge page at a
// time, which takes only the lock of their own mapping; the rest is populated a stretch per call. Only whole pages
// inside the range are touched, and their contents are kept; for `write` the range must be writable. Returns false
// when the system cannot populate (before Linux 5.14) or stopped part way: the remaining pages then come in as they
// are first used.
enum class PageUse { read, write };
bool populateGradually(void* data, std::size_t bytes, PageUse use);

} // namespace platform
