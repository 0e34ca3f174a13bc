#pragma once

#include <vector>

namespace vostrand {

// Fits the breadcrumb's segments into the width the bar has, root first and selection last. Each segment gets its
// natural width while everything fits; otherwise the earlier segments give way first, the root before its
// descendants, each down to `leastWidth` (a segment narrower than that keeps its own width). Only when they are all
// down to that does the selection give way, to `leastWidth` at the least: the selection is what the bar is for. What
// still does not fit is cut off at the bar's right edge. `separatorWidth` is one separator's, between two segments.
//
// Pure: any thread may call it.
struct BreadcrumbFit {
    static std::vector<double> segmentWidths(const std::vector<double>& natural, double separatorWidth,
                                             double available, double leastWidth);
};

} // namespace vostrand
