#pragma once

#include <cstddef>

namespace platform {

// Unmaps [base, base + bytes) after giving its pages back a stretch at a time. One munmap of a large mapping holds
// the process's address-space lock for as long as freeing every page takes (a tenth of a second for a gigabyte),
// and every other thread that maps, unmaps or grows its heap in that time waits for it, the GUI thread's allocator
// among them. Giving pages back with MADV_DONTNEED takes that lock only to read, so the others get in between
// stretches, and the munmap at the end has nothing left to free. Small mappings are unmapped at once.
void unmapGradually(void* base, std::size_t bytes);

} // namespace platform
