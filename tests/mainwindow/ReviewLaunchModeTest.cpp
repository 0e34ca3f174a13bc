#include "Vostrand/mainwindow/ReviewLaunchMode.h"

#include <gtest/gtest.h>

using namespace vostrand;

TEST(ReviewLaunchMode, WholeArgumentsPickTheModeInPriorityOrder)
{
    struct Case {
        QStringList arguments;
        ReviewLaunchMode mode;
    };
    const std::vector<Case> cases {
        {{}, ReviewLaunchMode::none},
        {{"--show-onboarding"}, ReviewLaunchMode::onboarding},
        {{"--show-settings"}, ReviewLaunchMode::settings},
        {{"--show-permissions"}, ReviewLaunchMode::permissions},
        {{"--show-settings", "--show-permissions"}, ReviewLaunchMode::permissions},
        {{"--show-onboarding", "--show-settings"}, ReviewLaunchMode::settings},
        {{"--show-settings=1"}, ReviewLaunchMode::none},
        {{"--SHOW-SETTINGS"}, ReviewLaunchMode::none},
        {{"--show-setting"}, ReviewLaunchMode::none},
        {{"--show-settings", "--show-settings"}, ReviewLaunchMode::settings},
        {{"--verbose", "--show-onboarding", "-x"}, ReviewLaunchMode::onboarding},
        {{"--scan", "--show-settings"}, ReviewLaunchMode::settings},
        {{"vostrand://auth/callback?code=c", "--show-permissions"}, ReviewLaunchMode::permissions},
        {{" --show-settings"}, ReviewLaunchMode::none},
        {{"--show-settings="}, ReviewLaunchMode::none},
        {{"show-settings"}, ReviewLaunchMode::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(ReviewLaunchModes::fromArguments(c.arguments), c.mode);
    }
    const char* argv[] = {"vostrand", "--show-permissions"};
    EXPECT_EQ(ReviewLaunchModes::fromArguments(2, argv), ReviewLaunchMode::permissions);
    EXPECT_EQ(ReviewLaunchModes::fromArguments(1, argv), ReviewLaunchMode::none); // the program name is no switch
}

TEST(ReviewLaunchMode, OnboardingShowsForItsModeOrUntilCompleted)
{
    EXPECT_TRUE(ReviewLaunchModes::initialShowOnboarding(ReviewLaunchMode::onboarding, true));
    EXPECT_TRUE(ReviewLaunchModes::initialShowOnboarding(ReviewLaunchMode::none, false));
    EXPECT_FALSE(ReviewLaunchModes::initialShowOnboarding(ReviewLaunchMode::permissions, true));
}
