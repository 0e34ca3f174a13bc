/*
 * Hands out map item ids from one atomic counter.
 */
#include "Vostrand/maps/MapItemIds.h"

#include <atomic>

namespace vostrand {

namespace {

constexpr FileNode::Id kMapItemBit = FileNode::Id{1} << 63;
std::atomic<FileNode::Id> g_nextMapItem{1};

} // namespace

FileNode::Id newMapItemId()
{
    // Relaxed order is enough: fetch_add alone keeps values distinct across threads.
    return kMapItemBit | g_nextMapItem.fetch_add(1, std::memory_order_relaxed);
}

} // namespace vostrand
