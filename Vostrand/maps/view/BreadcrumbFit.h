#pragma once

#include <vector>

namespace vostrand {

// Fits the breadcrumb's segments into the width the bar has, root first and selection last. Each segment gets its
// natural width while everything fits; otherwise the earlier segments give way. They are elided, the widest first:
// every one wider than a common level is cut to that level, which goes no lower than `leastWidth` (a segment narrower
// than that keeps its own width), so a long folder name gives way before a short one is cut to a stump. Where that is
// not enough, the fewest of them go altogether, the root before its descendants (width 0: it is not shown, nor the
// separator before it), and the rest are elided as above in the room that leaves. The selection is what the bar is for:
// it is elided only when it alone does not fit. `separatorWidth` is one separator's, between two segments.
//
// Pure: any thread may call it.
struct BreadcrumbFit {
    static std::vector<double> segmentWidths(const std::vector<double>& natural, double separatorWidth,
                                             double available, double leastWidth);
};

} // namespace vostrand
