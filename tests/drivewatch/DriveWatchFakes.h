#pragma once

#include "Vostrand/drivewatch/DriveAlertNotifier.h"
#include "Vostrand/drivewatch/SystemState.h"
#include "Vostrand/drivewatch/VolumeReader.h"

#include <QCoroSignal>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace drivewatchtest {

// Holds a fake's answers while held, as a slow D-Bus service or a hung mount holds a check. release() lets every
// waiting answer go on at the event loop's next turn.
class AnswerHold {
public:
    AnswerHold() { m_release.setSingleShot(true); }
    void hold() { m_held = true; }
    void release()
    {
        m_held = false;
        m_release.start(0);
    }
    QCoro::Task<> pass()
    {
        if (m_held)
            co_await qCoro(&m_release, &QTimer::timeout);
    }

private:
    bool m_held = false;
    QTimer m_release;
};

// A machine whose state the test sets: by default cool, plugged in, not saving power and idle for an hour.
class FakeSystemState final : public vostrand::SystemState {
public:
    vostrand::ThermalState thermal = vostrand::ThermalState::nominal;
    bool plugged = true;
    bool lowPower = false;
    std::optional<double> idleSeconds = 3600;
    AnswerHold* held = nullptr; // holds the first question, the heat

    QCoro::Task<vostrand::ThermalState> thermalState() override
    {
        if (held)
            co_await held->pass();
        co_return thermal;
    }
    QCoro::Task<bool> isPluggedIn() override { co_return plugged; }
    QCoro::Task<bool> isLowPowerModeEnabled() override { co_return lowPower; }
    QCoro::Task<std::optional<double>> secondsSinceLastInput() override { co_return idleSeconds; }
};

class FakeVolumes final : public vostrand::VolumeSource {
public:
    std::vector<vostrand::ProbedVolume> volumes;
    int probes = 0;
    AnswerHold* held = nullptr; // holds the answer, after the probe has begun

    QCoro::Task<std::vector<vostrand::ProbedVolume>> probedVolumes() override
    {
        ++probes;
        if (held)
            co_await held->pass();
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
    AnswerHold* held = nullptr; // holds the answer, after the alert is counted as handed over

    QCoro::Task<bool> deliverDriveAlert(QString name, QString path, qint64 percent, qint64 freeBytes) override
    {
        delivered.push_back({name, path, percent, freeBytes});
        if (held)
            co_await held->pass();
        co_return accepts;
    }
};

struct TrackedEvent {
    QString name;
    QVariantMap properties;
};

} // namespace drivewatchtest
