#include "Vostrand/filetree/FileNodeReservation.h"

#include "Vostrand/filetree/FileTree.h"
#include "Vostrand/filetree/LargeArrays.h"
#include "Vostrand/filetree/TreeLayout.h"

#include <algorithm>

#include <sys/mman.h>

namespace vostrand {

namespace {

// Address space only, for 2^28 nodes: pages are mapped as a scan goes.
constexpr std::size_t kNodeReservationBytes = (std::size_t(1) << 28) * sizeof(FileNode);
// Mapped at least this much at a time while a scan goes.
constexpr std::size_t kNodeStretch = 1 << 20;

} // namespace

FileNodeReservation::FileNodeReservation()
{
    void* p = ::mmap(nullptr, kNodeReservationBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    if (p != MAP_FAILED) { // else nothing is mapped ahead: the layout maps its nodes itself
        m_base = static_cast<std::byte*>(p);
        m_reserved = kNodeReservationBytes;
        LargeArrays::adviseHugePages(m_base, m_base + m_reserved);
    }
}

FileNodeReservation::~FileNodeReservation()
{
    if (m_base)
        platform::unmapGradually(m_base, m_reserved);
}

void FileNodeReservation::mapFor(std::size_t count)
{
    const std::size_t bytes = std::min(TreeLayout::blockBytes(count), m_reserved);
    if (!m_base || bytes <= m_mapped)
        return;
    const std::size_t to = std::min(m_reserved, LargeArrays::pageCeil(std::max(bytes, m_mapped + kNodeStretch)));
    LargeArrays::populate(m_base + m_mapped, m_base + to);
    m_mapped = to;
}

void FileNodeReservation::unmapBeyond(std::size_t count)
{
    const std::size_t bytes = LargeArrays::pageCeil(std::min(TreeLayout::blockBytes(count), m_reserved));
    if (m_base && m_mapped > bytes) {
        ::madvise(m_base + bytes, m_mapped - bytes, MADV_DONTNEED);
        m_mapped = bytes;
    }
}

} // namespace vostrand
