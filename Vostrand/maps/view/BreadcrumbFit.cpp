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
    const std::size_t selection = widths.size() - 1;
    // Earlier segments are elided first, from the root on.
    for (std::size_t i = 0; i < selection && excess > 0; ++i) {
        const double cut = std::min(excess, widths[i] - std::min(widths[i], leastWidth));
        widths[i] -= cut;
        excess -= cut;
    }
    // Then they go altogether, from the root on, each with the separator before it.
    for (std::size_t i = 0; i < selection && excess > 0; ++i) {
        excess -= widths[i] + (i > 0 ? separatorWidth : 0);
        widths[i] = 0;
    }
    // The selection alone does not fit: it takes what is there.
    if (excess > 0)
        widths[selection] = std::max(0.0, widths[selection] - excess);
    return widths;
}

} // namespace vostrand
