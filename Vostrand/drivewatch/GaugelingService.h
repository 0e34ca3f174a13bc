#pragma once

#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/drivewatch/DriveAlertNotifier.h"
#include "Vostrand/drivewatch/GaugelingVolumeAlert.h"
#include "Vostrand/drivewatch/SystemState.h"
#include "Vostrand/drivewatch/VolumeReader.h"

#include "Vostrand/settings/AppSettings.h"

#include "Platform/Clock.h"
#include "Platform/OneShotTimer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vostrand {

// The drive watch: on the chosen schedule it checks how full the local volumes are and hands every volume at or over
// the threshold to the notifier, at most once a day per volume.
//
// The schedule keeps a wall-clock due time and looks at it at least once a minute, because a Qt timer's clock stops
// while the machine sleeps: after a wake past the due time the check runs once, however long the sleep was.
//
// Threads: GUI thread only. Checks are coroutines; two may interleave only while awaiting the machine's state, the
// volumes or the notifier. The cooldown test and the write of the new date happen without a suspension between.
class GaugelingService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QDateTime lastTickAt READ lastTickAt NOTIFY lastTickAtChanged)
    Q_PROPERTY(QString lastSkipReason READ lastSkipReason NOTIFY lastSkipReasonChanged)

public:
    using Tracker = EventTracker;
    // The hour (0..23) of a moment in the user's time zone.
    using LocalHour = std::function<int(platform::Clock::TimePoint)>;

    struct Services {
        AppSettings& settings;
        DriveAlertNotifier& notifier;
        VolumeSource& volumes;
        SystemState& system;
        const platform::Clock& clock = platform::Clock::system();
        platform::OneShotTimerFactory timers = platform::systemOneShotTimers();
        Tracker track = defaultTracker();
        LocalHour localHour = systemLocalHour;
    };

    static constexpr std::chrono::seconds cooldown{86400};
    static constexpr std::chrono::seconds pollInterval{60};
    static constexpr double idleSecondsNeeded = 300;

    explicit GaugelingService(Services services, QObject* parent = nullptr);
    ~GaugelingService() override;

    bool isRunning() const { return m_isRunning; }
    QDateTime lastTickAt() const { return m_lastTickAt; }
    QString lastSkipReason() const { return m_lastSkipReason; }
    const std::vector<GaugelingVolumeAlert>& lastAlerts() const { return m_lastAlerts; }

    void start();
    void stop();
    // The quit's first step: the schedule's timer stops and nothing starts it again; the state shown stays. From here
    // no check runs, whoever asks (the tray's "Check drives now" arrives over D-Bus while the quit waits). A check
    // under way ends at its next step: it starts no probe of the volumes and hands no further alert to the notifier; an
    // alert already handed over is finished (its last-alert date is kept or put back as its delivery says). The next
    // launch checks again, and an alert not shown was not dated, so nothing is lost.
    void stopForQuit();
    bool isStoppedForQuit() const { return m_stoppedForQuit; }
    void rescheduleIfNeeded();
    // One check, unless the quit has begun. The timer passes "timer" and false; "Check drives now" passes "manual"
    // and true.
    QCoro::Task<void> tick(QString reason, bool bypassGates);

    static std::chrono::seconds intervalOf(GaugelingSchedule schedule);
    static bool isInQuietHours(bool enabled, qint64 start, qint64 end, int hour);
    // (1 - free / total) x 100, rounded half away from zero.
    static qint64 percentFull(qint64 freeBytes, qint64 totalBytes);
    static qint64 wholeGigabytes(qint64 bytes);
    static Tracker defaultTracker();
    static int systemLocalHour(platform::Clock::TimePoint at);

signals:
    void isRunningChanged();
    void lastTickAtChanged();
    void lastSkipReasonChanged();
    void lastAlertsChanged();

private:
    QCoro::Task<std::optional<QString>> failedGate();
    QCoro::Task<std::vector<GaugelingVolumeAlert>> probeVolumes();
    QCoro::Task<void> maybeDeliver(GaugelingVolumeAlert alert);
    void armPoll();
    void onPoll();
    void setRunning(bool running);
    void setLastSkipReason(const QString& reason);
    void setLastTickAt(const QDateTime& at);
    void setLastAlerts(std::vector<GaugelingVolumeAlert> alerts);

    Services m_services;
    std::unique_ptr<platform::OneShotTimer> m_timer;
    std::chrono::seconds m_currentInterval{0};
    platform::Clock::TimePoint m_due{};
    bool m_isRunning = false;
    QDateTime m_lastTickAt;
    QString m_lastSkipReason;
    std::vector<GaugelingVolumeAlert> m_lastAlerts;
    bool m_loggedUnknownIdle = false;
    bool m_stoppedForQuit = false;
    // Shared with running checks, so that a check resumed after the service is gone stops at once.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vostrand
