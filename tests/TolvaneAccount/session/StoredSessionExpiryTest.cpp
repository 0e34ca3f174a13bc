/*
 * Moves a hand-driven clock around expiresAt to show that the instant itself already counts as
 * expired, while one nanosecond earlier does not.
 */
#include "TolvaneAccount/session/StoredSession.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace std::chrono;

TEST(StoredSession, ExpiresAtTheInstantAndNotABitBefore)
{
    testsupport::FakeClock clock;
    tolvane::StoredSession session;
    session.expiresAt = clock.now() + hours(1);
    clock.advance(hours(1) - nanoseconds(1));
    EXPECT_FALSE(session.isExpired(clock));
    clock.advance(nanoseconds(1));
    EXPECT_TRUE(session.isExpired(clock));
    clock.advance(days(1));
    EXPECT_TRUE(session.isExpired(clock));
}
