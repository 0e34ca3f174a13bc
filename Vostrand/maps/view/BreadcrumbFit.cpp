#include "Vostrand/maps/view/BreadcrumbFit.h"

#include <algorithm>

namespace vostrand {

std::vector<double> BreadcrumbFit::segmentWidths(const std::vector<double>& natural, double separatorWidth,
                                                 double available, double leastWidth)
{
    std::vector<double> widths;
    widths.reserve(natural.size());
    double total = 0;
    for (double width : natural) {
        widths.push_back(std::max(0.0, width));
        total += widths.back();
    }
    if (widths.empty())
        return widths;
    total += separatorWidth * static_cast<double>(widths.size() - 1);
    double excess = total - std::max(0.0, available);
    // Earlier segments first, from the root on; the selection, last, only after them.
    for (double& width : widths) {
        if (excess <= 0)
            break;
        const double cut = std::min(excess, width - std::min(width, leastWidth));
        width -= cut;
        excess -= cut;
    }
    return widths;
}

} // namespace vostrand
