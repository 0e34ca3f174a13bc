#pragma once

#include "Vostrand/filetree/ScanCacheMeta.h"

#include <QString>

#include <string>

namespace vostrand::CacheReopening {

// A cached tree is fresh while 0 <= age < ttlHours hours: a date in the future or a lifetime of 0 is never fresh.
bool isFresh(const ScanCacheMeta& meta, ScanCacheMeta::TimePoint now);

// Age in hours, as the cache-hit event reports it.
double ageHours(const ScanCacheMeta& meta, ScanCacheMeta::TimePoint now);

// Why no cached tree was used: "stale" when the sidecar at `sidecarPath` is a regular file of sane size that decodes,
// else "no_cache". Never blocks on a FIFO or device and never reads more than a small cap. Any thread.
QString missReason(const std::string& sidecarPath);

inline constexpr int kTtlHours = 24;

} // namespace vostrand::CacheReopening
