#pragma once

#include <vector>

namespace vostrand {

// Fits the breadcrumb's segments into the width the bar has, root first and selection last. Each segment gets its
// natural width while everything fits; otherwise the earlier segments give way, the root before its descendants:
// first each is elided down to `leastWidth` (a segment narrower than that keeps its own width), then each goes
// altogether (width 0: it is not shown, nor the separator before it). The selection is what the bar is for: it is
// elided only when it alone does not fit. `separatorWidth` is one separator's, between two segments.
//
// Pure: any thread may call it.
struct BreadcrumbFit {
    static std::vector<double> segmentWidths(const std::vector<double>& natural, double separatorWidth,
                                             double available, double leastWidth);
};

} // namespace vostrand
