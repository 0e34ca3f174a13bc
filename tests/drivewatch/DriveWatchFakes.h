#pragma once

#include "Vostrand/drivewatch/DriveAlertNotifier.h"
#include "Vostrand/drivewatch/SystemState.h"
#include "Vostrand/drivewatch/VolumeReader.h"

#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace drivewatchtest {

// A machine whose state the test sets: by default cool, plugged in, not saving power and idle for an hour.
class FakeSystemState final : public vostrand::SystemState {
public:
    vostrand::ThermalState thermal = vostrand::ThermalState::nominal;
    bool plugged = true;
    bool lowPower = false;
    std::optional<double> idleSeconds = 3600;

    QCoro::Task<vostrand::ThermalState> thermalState() override { co_return thermal; }
    QCoro::Task<bool> isPluggedIn() override { co_return plugged; }
    QCoro::Task<bool> isLowPowerModeEnabled() override { co_return lowPower; }
    QCoro::Task<std::optional<double>> secondsSinceLastInput() override { co_return idleSeconds; }
};

class FakeVolumes final : public vostrand::VolumeSource {
public:
    std::vector<vostrand::ProbedVolume> volumes;
    int probes = 0;

    QCoro::Task<std::vector<vostrand::ProbedVolume>> probedVolumes() override
    {
        ++probes;
        std::vector<vostrand::ProbedVolume> copy = volumes; // GCC 12 moves from a member named in co_return
        co_return copy;
    }
};

struct DeliveredAlert {
    QString name;
    QString path;
    qint64 percentFull = 0;
    qint64 freeBytes = 0;
    bool operator==(const DeliveredAlert&) const = default;
};

class FakeNotifier final : public vostrand::DriveAlertNotifier {
public:
    bool accepts = true;
    std::vector<DeliveredAlert> delivered;

    QCoro::Task<bool> deliverDriveAlert(QString name, QString path, qint64 percent, qint64 freeBytes) override
    {
        delivered.push_back({name, path, percent, freeBytes});
        co_return accepts;
    }
};

struct TrackedEvent {
    QString name;
    QVariantMap properties;
};

} // namespace drivewatchtest
