#pragma once

#include "Vostrand/cleanup/finder/DuplicateScanUpdate.h"
#include "Vostrand/filetree/UpdateStream.h"

namespace vostrand {

// A duplicate search's update stream, with the scan stream's contract (UpdateStream): the consumer's end and the
// search's end, whose cancel flag the search checks per file and per block.
using DuplicateStream = UpdateStream<DuplicateScanUpdate, DuplicateScanProgress, DuplicateScanCancelled>;
using DuplicateSink = UpdateSink<DuplicateScanUpdate, DuplicateScanProgress, DuplicateScanCancelled>;

inline std::pair<DuplicateStream, DuplicateSink> makeDuplicateStream()
{
    return DuplicateStream::make();
}

} // namespace vostrand
