#pragma once

#include <QCoroTask>

#include <optional>

namespace vostrand {

// The machine's thermal pressure, lowest to highest.
enum class ThermalState { nominal, fair, serious, critical };

// What the drive watch's gates ask of the machine. Each answer has a "no source" value that lets the check go
// ahead: no thermal zone is nominal, no power information is plugged in, no power profile is not low power, and no
// idle source is "unknown" (none).
class SystemState {
public:
    virtual ~SystemState() = default;
    virtual QCoro::Task<ThermalState> thermalState() = 0;
    virtual QCoro::Task<bool> isPluggedIn() = 0;
    virtual QCoro::Task<bool> isLowPowerModeEnabled() = 0;
    // Seconds since the user's last input of any kind; none when no source answers.
    virtual QCoro::Task<std::optional<double>> secondsSinceLastInput() = 0;
};

} // namespace vostrand
