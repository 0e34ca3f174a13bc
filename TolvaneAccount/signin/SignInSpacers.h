#pragma once

namespace tolvane {

// How the sign-in screen shares the height its main column and footer leave free between the spacer above the
// column and the one below it: the upper takes half, never less than 24 or more than 96, the lower takes the rest but
// never less than 24 (so a window lower than the content scrolls instead of squeezing the spacers).
struct SignInSpacers {
    static constexpr double upperMin = 24;
    static constexpr double upperMax = 96;
    static constexpr double lowerMin = 24;

    double upper = upperMin;
    double lower = lowerMin;

    // A negative or NaN free height counts as none.
    static SignInSpacers forFreeHeight(double freeHeight);

    friend bool operator==(const SignInSpacers&, const SignInSpacers&) = default;
};

} // namespace tolvane
