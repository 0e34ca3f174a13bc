/*
 * Checks the arithmetic behind the sign-in window's size and the free space around its content.
 * The window tests feed work areas, a real screen and no screen at all into the sizing functions,
 * and convert the window step to and from its text. The spacer test splits a free height into an
 * upper and a lower part. Both tables include zero, negative and NaN input, which must end in
 * usable sizes.
 */
#include "TolvaneAccount/signin/SignInSpacers.h"
#include "TolvaneAccount/signin/SignInWindowSizing.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <limits>

using namespace tolvane;
namespace sizing = tolvane::SignInWindowSizing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SizingCase {
    QSizeF workArea;
    QSizeF expected;
};

} // namespace

TEST(SignInWindowSizing, ShrinksEachAxisToItsShareOfTheWorkAreaUpToTheNaturalSize)
{
    // Each side is 92 % of the work area, capped at 520 by 640: 1000 x 600 gives 920, cut to 520,
    // and 552. One unusable side discards both, so -800 x 600 gives the full 520 x 640 and not a
    // height of 552.
    const SizingCase cases[] = {
        {{1440, 875}, {520, 640}},
        {{1000, 600}, {520, 552}},
        {{500, 600}, {460, 552}},
        {{100, 50}, {92, 46}},   // no lower bound
        {{0, 900}, {520, 640}},  // a zero side
        {{900, 0}, {520, 640}},
        {{-800, 600}, {520, 640}},
        {{800, -1}, {520, 640}},
        {{kNaN, 600}, {520, 640}},
        {{800, kNaN}, {520, 640}},
        {{kInf, kInf}, {520, 640}}, // larger than any screen still caps at the natural size
    };
    for (const auto& c : cases) {
        const QSizeF size = sizing::preferredWindowSize(c.workArea, sizing::WindowStep::signIn);
        EXPECT_DOUBLE_EQ(size.width(), c.expected.width()) << c.workArea.width() << "x" << c.workArea.height();
        EXPECT_DOUBLE_EQ(size.height(), c.expected.height()) << c.workArea.width() << "x" << c.workArea.height();
    }
}

TEST(SignInWindowSizing, ReadsTheScreensAvailableAreaAndFallsBackWithoutOne)
{
    // The cast gives the null pointer the screen overload's type; no screen gives the natural
    // size.
    EXPECT_EQ(sizing::preferredWindowSize(static_cast<const QScreen*>(nullptr), sizing::WindowStep::signIn),
              QSizeF(520, 640));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // Comparing with the size overload keeps the test independent of the machine's screen.
    EXPECT_EQ(sizing::preferredWindowSize(screen, sizing::WindowStep::signIn),
              sizing::preferredWindowSize(QSizeF(screen->availableGeometry().size()), sizing::WindowStep::signIn));
}

TEST(SignInWindowSizing, BuildsTheStepFromItsExactRawValueOnly)
{
    EXPECT_EQ(sizing::windowStepFromRawValue(QStringLiteral("signIn")), sizing::WindowStep::signIn);
    // Matching neither folds case nor trims spaces, and the empty string is no step.
    for (const char* other : {"signin", "SignIn", "SIGNIN", "", " signIn", "signIn ", "consentConfirm"})
        EXPECT_FALSE(sizing::windowStepFromRawValue(QString::fromLatin1(other)).has_value()) << other;
    EXPECT_EQ(sizing::rawValue(sizing::WindowStep::signIn), QStringLiteral("signIn"));
    EXPECT_EQ(sizing::signInNaturalSize, QSizeF(520, 640));
}

TEST(SignInSpacers, UpperTakesHalfTheFreeHeightBetween24And96AndLowerTheRest)
{
    struct Case {
        double free;
        double upper;
        double lower;
    };
    // Upper is half the free height held within 24 to 96, and lower is the remainder but at least
    // 24. So 500 gives 250, cut to 96, and leaves 404; 30 gives 15, raised to 24, and the
    // remaining 6 is raised to 24 too. The two can therefore add up to more than the free height.
    const Case cases[] = {
        {100, 50, 50},  {48, 24, 24},  {30, 24, 24},   {0, 24, 24},    {-200, 24, 24},
        {kNaN, 24, 24},  {192, 96, 96}, {500, 96, 404}, {60, 30, 30},   {49, 24.5, 24.5},
    };
    for (const auto& c : cases) {
        const auto spacers = SignInSpacers::forFreeHeight(c.free);
        EXPECT_DOUBLE_EQ(spacers.upper, c.upper) << c.free;
        EXPECT_DOUBLE_EQ(spacers.lower, c.lower) << c.free;
    }
}
