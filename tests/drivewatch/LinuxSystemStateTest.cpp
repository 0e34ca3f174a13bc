/*
 * Checks how desktop state is read over D-Bus: low power mode from the power profiles daemon, and
 * idle time from whichever idle source replies. Each scenario starts a private bus, puts mock
 * objects on it and waits for the asynchronous query to finish. What is on the bus at the moment
 * of the query decides the answer, including the case where nothing replies.
 */
#include "Vostrand/drivewatch/LinuxSystemState.h"

#include "DbusMock.h"

#include "support/TaskWait.h"

#include <gtest/gtest.h>

using drivewatchtest::PrivateBus;
using vostrand::LinuxSystemState;

// The private bus stands in for both the session and the system bus.
TEST(LinuxSystemState, LowPowerComesFromThePowerProfilesDaemon)
{
    // With no daemon on the bus the answer must be false rather than an error or an endless wait.
    const struct {
        const char* profile; // nullptr: no daemon
        bool lowPower;
    } cases[] = {{"power-saver", true}, {"balanced", false}, {nullptr, false}};
    for (const auto& c : cases) {
        // A new bus for each case keeps the previous mock daemon from answering, which matters
        // most for the nullptr case.
        PrivateBus bus;
        ASSERT_TRUE(bus.isUp());
        if (c.profile) {
            ASSERT_TRUE(bus.startMock(QStringLiteral("power_profiles_daemon"), QStringLiteral("net.hadess.PowerProfiles"),
                                      QStringLiteral("/dev/null"),
                                      {QStringLiteral("-p"),
                                       QStringLiteral("{\"ActiveProfile\": \"%1\"}").arg(QLatin1String(c.profile))}));
        }
        LinuxSystemState state({}, bus.connection(), bus.connection());
        EXPECT_EQ(testsupport::waitFor(state.isLowPowerModeEnabled()), c.lowPower) << (c.profile ? c.profile : "none");
    }
}

TEST(LinuxSystemState, IdleTimeComesFromTheFirstSourceThatAnswers)
{
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    const QString mutter = QStringLiteral("org.gnome.Mutter.IdleMonitor");
    const QString mutterPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
    const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    {
        PrivateBus bus;
        ASSERT_TRUE(bus.isUp());
        // One state object serves all three queries below, so a source that appears later must be
        // noticed; an earlier failure may not be remembered as final.
        LinuxSystemState state({}, bus.connection(), bus.connection());
        EXPECT_EQ(testsupport::waitFor(state.secondsSinceLastInput()), std::nullopt); // no source at all

        ASSERT_TRUE(bus.startObject(screenSaver, screenSaverPath, screenSaver));
        ASSERT_TRUE(bus.addMethod(screenSaver, screenSaverPath, screenSaver, QStringLiteral("GetSessionIdleTime"),
                                  QString(), QStringLiteral("u"), QStringLiteral("ret = 42")));
        // GetSessionIdleTime is taken as whole seconds, so 42 passes through unchanged.
        EXPECT_EQ(testsupport::waitFor(state.secondsSinceLastInput()), 42.0);

        ASSERT_TRUE(bus.startObject(mutter, mutterPath, mutter));
        ASSERT_TRUE(bus.addMethod(mutter, mutterPath, mutter, QStringLiteral("GetIdletime"), QString(),
                                  QStringLiteral("t"), QStringLiteral("ret = 600000")));
        // The screen saver object would still answer 42, so getting 600000 / 1000 = 600 proves the
        // order of preference as well as the unit conversion.
        EXPECT_EQ(testsupport::waitFor(state.secondsSinceLastInput()), 600.0); // Mutter first, in milliseconds
    }
}
