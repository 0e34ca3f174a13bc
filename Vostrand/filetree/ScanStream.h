#pragma once

#include "Vostrand/filetree/ScanUpdate.h"
#include "Vostrand/filetree/UpdateStream.h"

namespace vostrand {

// A scan's update stream: the consumer's end (ScanStream) and the walk's end (ScanSink), whose cancel flag the walk
// reads at every entry. The contract is UpdateStream's.
using ScanStream = UpdateStream<ScanUpdate, ScanProgress, ScanCancelled>;
using ScanSink = UpdateSink<ScanUpdate, ScanProgress, ScanCancelled>;

// A fresh stream and its sink with a fresh cancel flag.
inline std::pair<ScanStream, ScanSink> makeScanStream()
{
    return ScanStream::make();
}

} // namespace vostrand
