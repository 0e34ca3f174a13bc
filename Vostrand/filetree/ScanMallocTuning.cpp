/*
 * Counts live instances, so that mallopt() is called only when the count leaves 0 and when it
 * returns there.
 */
#include "Vostrand/filetree/ScanMallocTuning.h"

#include <malloc.h>
#include <mutex>

namespace vostrand {

namespace {

std::mutex tuningMutex;
int tuningCount = 0;

} // namespace

ScanMallocTuning::ScanMallocTuning()
{
    std::lock_guard lock(tuningMutex);
    // The lock covers the calls too: an ending scan cannot overwrite thresholds a starting one has
    // just set.
    if (tuningCount++ == 0) {
        ::mallopt(M_MMAP_THRESHOLD, kScanMmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, kScanTrimThreshold);
    }
}

ScanMallocTuning::~ScanMallocTuning()
{
    std::lock_guard lock(tuningMutex);
    if (--tuningCount == 0) {
        ::mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    }
}

} // namespace vostrand
