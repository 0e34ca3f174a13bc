#pragma once

namespace vostrand {

// Workers build vectors on threads of their own and free them once grafted. Left to itself, glibc raises its trim
// threshold after such frees and keeps every worker's heap resident (a quarter more peak memory). While a parallel
// scan runs, fixed thresholds hand freed heap memory back at once, while vectors up to 32 MiB still come from the
// heaps rather than from fresh mappings (each unmapping interrupts every processor the scan runs on). The last scan
// to end puts glibc's default values back (its dynamic adjustment stays off once a value was set).
//
// Threads: any; scans running side by side share one tuning, counted under a lock.
class ScanMallocTuning {
public:
    static constexpr int kScanMmapThreshold = 32 << 20;
    static constexpr int kScanTrimThreshold = 128 << 10;
    static constexpr int kDefaultMmapThreshold = 128 << 10;
    static constexpr int kDefaultTrimThreshold = 128 << 10;

    ScanMallocTuning();
    ~ScanMallocTuning();
    ScanMallocTuning(const ScanMallocTuning&) = delete;
    ScanMallocTuning& operator=(const ScanMallocTuning&) = delete;
};

} // namespace vostrand
