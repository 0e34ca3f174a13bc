/*
 * Pins how command-line arguments turn into a launch mode, and how that mode combines with the
 * onboarding-completed flag to decide whether onboarding shows first. Both tests are plain calls
 * on values, with no window and no fixture.
 */
#include "Vostrand/mainwindow/ReviewLaunchMode.h"

#include <gtest/gtest.h>

using namespace vostrand;

// A switch counts only as a whole, case-sensitive argument: a value, a trailing "=", a leading
// space or a missing dash gives None. Unknown arguments around it are skipped. Where two switches
// meet, permissions beats settings and settings beats onboarding.
TEST(ReviewLaunchMode, WholeArgumentsPickTheModeInPriorityOrder)
{
    struct Case {
        QStringList arguments;
        ReviewLaunchMode mode;
    };
    const std::vector<Case> cases {
        {{}, ReviewLaunchMode::None},
        {{"--show-onboarding"}, ReviewLaunchMode::Onboarding},
        {{"--show-settings"}, ReviewLaunchMode::Settings},
        {{"--show-permissions"}, ReviewLaunchMode::Permissions},
        {{"--show-settings", "--show-permissions"}, ReviewLaunchMode::Permissions},
        {{"--show-onboarding", "--show-settings"}, ReviewLaunchMode::Settings},
        {{"--show-settings=1"}, ReviewLaunchMode::None},
        {{"--SHOW-SETTINGS"}, ReviewLaunchMode::None},
        {{"--show-setting"}, ReviewLaunchMode::None},
        {{"--show-settings", "--show-settings"}, ReviewLaunchMode::Settings},
        {{"--verbose", "--show-onboarding", "-x"}, ReviewLaunchMode::Onboarding},
        {{"--scan", "--show-settings"}, ReviewLaunchMode::Settings},
        {{"vostrand://auth/callback?code=c", "--show-permissions"}, ReviewLaunchMode::Permissions},
        {{" --show-settings"}, ReviewLaunchMode::None},
        {{"--show-settings="}, ReviewLaunchMode::None},
        {{"show-settings"}, ReviewLaunchMode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(ReviewLaunchModes::fromArguments(c.arguments), c.mode);
    }
    const char* argv[] = {"vostrand", "--show-permissions"};
    // The count bounds the read: with 1, the switch still in the array is not seen.
    EXPECT_EQ(ReviewLaunchModes::fromArguments(2, argv), ReviewLaunchMode::Permissions);
    EXPECT_EQ(ReviewLaunchModes::fromArguments(1, argv), ReviewLaunchMode::None); // the program name is no switch
}

// The second argument says whether onboarding was completed. The onboarding mode overrides it.
TEST(ReviewLaunchMode, OnboardingShowsForItsModeOrUntilCompleted)
{
    EXPECT_TRUE(ReviewLaunchModes::initialShowOnboarding(ReviewLaunchMode::Onboarding, true));
    EXPECT_TRUE(ReviewLaunchModes::initialShowOnboarding(ReviewLaunchMode::None, false));
    EXPECT_FALSE(ReviewLaunchModes::initialShowOnboarding(ReviewLaunchMode::Permissions, true));
}
