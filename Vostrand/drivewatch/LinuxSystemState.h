#pragma once

#include "Vostrand/drivewatch/SystemState.h"

#include <QDBusConnection>

#include <optional>
#include <string>

namespace vostrand {

// Where the Linux readers look; tests point them at fixtures and private buses.
struct SystemStateRoots {
    std::string powerSupply = "/sys/class/power_supply";
    std::string thermal = "/sys/class/thermal";
};

// Pure readers of sysfs, with their "no source" answers.
namespace SysfsState {
// Plugged in when a Mains or USB supply is online, or when no system battery exists; an unreadable folder counts as
// plugged in. Supplies with scope "Device" (a mouse's battery) are ignored.
bool isPluggedIn(const std::string& powerSupplyRoot);
// The highest state over all thermal zones: at or above a "critical" trip point is critical, at or above a
// "passive" or "hot" one serious; no zone (or no readable temperature) is nominal.
ThermalState thermalState(const std::string& thermalRoot);
} // namespace SysfsState

// The machine's state on Linux: power and heat from sysfs; low power from power-profiles-daemon's ActiveProfile
// ("power-saver"); idle time from the first source that answers of GNOME Mutter's IdleMonitor, the
// org.freedesktop.ScreenSaver session idle time and logind's IdleHint/IdleSinceHint. D-Bus calls are asynchronous
// and bounded by a short timeout; a missing service is "no source". GUI thread only.
class LinuxSystemState final : public SystemState {
public:
    LinuxSystemState(SystemStateRoots roots = {}, QDBusConnection session = QDBusConnection::sessionBus(),
                     QDBusConnection system = QDBusConnection::systemBus());

    QCoro::Task<ThermalState> thermalState() override;
    QCoro::Task<bool> isPluggedIn() override;
    QCoro::Task<bool> isLowPowerModeEnabled() override;
    QCoro::Task<std::optional<double>> secondsSinceLastInput() override;

    static constexpr int callTimeoutMs = 2000;

private:
    QCoro::Task<std::optional<double>> mutterIdleSeconds();
    QCoro::Task<std::optional<double>> screenSaverIdleSeconds();
    QCoro::Task<std::optional<double>> logindIdleSeconds();

    SystemStateRoots m_roots;
    QDBusConnection m_session;
    QDBusConnection m_system;
};

} // namespace vostrand
