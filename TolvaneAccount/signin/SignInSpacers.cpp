/*
 * Splits a free height in two within fixed limits: 100 gives 50 and 50, 300 gives 96 and 204, 30
 * gives 24 and 24.
 */
#include "TolvaneAccount/signin/SignInSpacers.h"

#include <algorithm>

namespace tolvane {

SignInSpacers SignInSpacers::forFreeHeight(double freeHeight)
{
    const double free = freeHeight > 0 ? freeHeight : 0; // NaN fails the test
    SignInSpacers spacers;
    spacers.upper = std::clamp(free / 2, upperMin, upperMax);
    spacers.lower = std::max(free - spacers.upper, lowerMin);
    return spacers;
}

} // namespace tolvane
