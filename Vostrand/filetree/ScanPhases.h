#pragma once

namespace vostrand {

// Where a scan's time and memory go, for benchmarks: with VOSTRAND_SCAN_PHASES set in the environment, mark()
// prints to standard error the milliseconds since the previous mark, the resident memory and the heap in use now.
// Otherwise it costs one load of a flag.
namespace ScanPhases {

void mark(const char* phase);

} // namespace ScanPhases

} // namespace vostrand
