#include "Vostrand/maps/view/BreadcrumbFit.h"

#include <algorithm>
#include <functional>

namespace vostrand {

namespace {

// The level L >= least at which cutting every width above L down to L takes out `excess`; `least` when even that
// is not enough.
double elisionLevel(std::vector<double> widths, double excess, double least)
{
    std::sort(widths.begin(), widths.end(), std::greater<>());
    double above = 0; // the sum of the widest k widths
    for (std::size_t k = 0; k < widths.size() && widths[k] > least; ++k) {
        above += widths[k];
        const double next = k + 1 < widths.size() ? std::max(widths[k + 1], least) : least;
        const double level = (above - excess) / static_cast<double>(k + 1);
        if (level >= next)
            return level;
    }
    return least;
}

} // namespace

std::vector<double> BreadcrumbFit::segmentWidths(const std::vector<double>& natural, double separatorWidth,
                                                 double available, double leastWidth)
{
    std::vector<double> widths;
    widths.reserve(natural.size());
    for (double width : natural)
        widths.push_back(std::max(0.0, width));
    if (widths.empty())
        return widths;
    available = std::max(0.0, available);
    const std::size_t count = widths.size();
    const std::size_t selection = count - 1;
    // Every segment but the root is drawn after a separator; from `first` on, the first shown keeps its own.
    const auto separators = [&](std::size_t first) {
        return separatorWidth * static_cast<double>(count - std::max<std::size_t>(first, 1));
    };
    // The fewest earlier segments go, root first, that let the rest fit once elided down to leastWidth.
    for (std::size_t first = 0; first < selection; ++first) {
        double total = separators(first) + widths[selection];
        double least = total;
        for (std::size_t i = first; i < selection; ++i) {
            total += widths[i];
            least += std::min(widths[i], leastWidth);
        }
        if (least > available)
            continue;
        std::fill(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(first), 0.0);
        if (total > available) {
            const auto earlier = widths.begin() + static_cast<std::ptrdiff_t>(first);
            const auto selected = widths.begin() + static_cast<std::ptrdiff_t>(selection);
            const double level = elisionLevel({earlier, selected}, total - available, leastWidth);
            std::for_each(earlier, selected, [level](double& width) { width = std::min(width, level); });
        }
        return widths;
    }
    // The selection alone does not fit: it takes what is there.
    std::fill(widths.begin(), widths.end() - 1, 0.0);
    widths[selection] = std::min(widths[selection], std::max(0.0, available - separators(selection)));
    return widths;
}

} // namespace vostrand
