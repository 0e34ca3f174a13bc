#pragma once

#include "Vostrand/core/PreviewContent.h"

namespace vostrand {

// Reads what the preview shows of an item. Blocking: runs on the thread pool, never on the GUI thread.
//
// The item is never executed or handed to another program. Only a regular file is opened (O_NOFOLLOW, O_NONBLOCK,
// and checked again with fstat against what lstat saw); links, folders, FIFOs, devices, sockets and unreadable files
// give facts only. An image is decoded with an allocation limit; otherwise the first kTextLimit bytes are shown as
// text (lossy UTF-8) unless they hold a NUL byte (binary: facts).
namespace PreviewLoader {

inline constexpr qint64 kTextLimit = 64 * 1024;
inline constexpr int kImageAllocationLimitMiB = 128;

PreviewContent load(const QByteArray& path);

} // namespace PreviewLoader

} // namespace vostrand
