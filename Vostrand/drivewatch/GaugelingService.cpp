/*
 * Runs the drive watch's schedule and its checks. start() sets a due time, armPoll() waits at most
 * a minute at a time, and onPoll() calls tick() once the due time is reached. tick() asks
 * failedGate(), unless told to bypass it, then probeVolumes() for the volumes at or over the
 * threshold, then passes these one by one to maybeDeliver(). Checks share the settings' map of
 * last-alert dates, which carries the cooldown, and m_alive, which tells a resumed check whether
 * the service still exists.
 */
#include "Vostrand/drivewatch/GaugelingService.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/diagnostics/DiagnosticRedaction.h"
#include "Vostrand/settings/GaugelingThreshold.h"

#include <QFile>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace vostrand {

namespace {

QDateTime toDateTime(platform::Clock::TimePoint at)
{
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(), QTimeZone::utc());
}

platform::Clock::TimePoint toTimePoint(const QDateTime& at)
{
    return platform::Clock::TimePoint(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
}

} // namespace

GaugelingService::GaugelingService(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

GaugelingService::~GaugelingService()
{
    *m_alive = false;
}

std::chrono::seconds GaugelingService::intervalOf(GaugelingSchedule schedule)
{
    switch (schedule) {
    case GaugelingSchedule::Every4h:
        return std::chrono::hours(4);
    case GaugelingSchedule::Weekly:
        return std::chrono::hours(24 * 7);
    case GaugelingSchedule::Daily:
        break;
    }
    return std::chrono::hours(24);
}

// The start hour is included and the end hour is not. From 22 to 7, the last line applies: 23 and
// 6 are quiet, 7 is not. Equal hours mean no quiet time rather than a whole day, and hours out of
// range are pulled in, so 24 counts as 23.
bool GaugelingService::isInQuietHours(bool enabled, qint64 start, qint64 end, int hour)
{
    if (!enabled)
        return false;
    const qint64 s = std::clamp<qint64>(start, 0, 23);
    const qint64 e = std::clamp<qint64>(end, 0, 23);
    if (s == e)
        return false;
    if (s < e)
        return s <= hour && hour < e;
    return hour >= s || hour < e;
}

// totalBytes must not be zero; probeVolumes() drops such volumes first. With 104 free of 1000 the
// value is 89.6, rounded to 90, which meets a threshold of 90.
qint64 GaugelingService::percentFull(qint64 freeBytes, qint64 totalBytes)
{
    return static_cast<qint64>(std::llround((1.0 - double(freeBytes) / double(totalBytes)) * 100.0));
}

qint64 GaugelingService::wholeGigabytes(qint64 bytes)
{
    return bytes <= 0 ? 0 : static_cast<qint64>(std::trunc(double(bytes) / 1e9));
}

GaugelingService::Tracker GaugelingService::defaultTracker()
{
    return analyticsTracker();
}

int GaugelingService::systemLocalHour(platform::Clock::TimePoint at)
{
    return toDateTime(at).toLocalTime().time().hour();
}

void GaugelingService::start()
{
    if (m_stoppedForQuit)
        return;
    const std::chrono::seconds interval = intervalOf(m_services.settings.gaugelingSchedule());
    // Starting again with the same interval keeps the due time, so repeated calls cannot push the
    // check further away.
    if (m_timer && m_currentInterval == interval)
        return;
    if (!m_timer)
        m_timer = m_services.timers();
    m_timer->stop();
    m_currentInterval = interval;
    // The first check comes a full interval after the start, not at once. armPoll() reads m_due,
    // so it must be set before.
    m_due = m_services.clock.now() + interval;
    armPoll();
    setRunning(true);
}

// Ends the schedule only. A check already waiting goes on, since tick() looks at m_alive and
// m_stoppedForQuit, not at the timer.
void GaugelingService::stop()
{
    if (m_timer)
        m_timer->stop();
    m_timer.reset();
    m_currentInterval = std::chrono::seconds(0);
    setRunning(false);
}

void GaugelingService::stopForQuit()
{
    m_stoppedForQuit = true;
    m_timer.reset();
}

void GaugelingService::rescheduleIfNeeded()
{
    // A stopped service needs nothing, as start() reads the schedule itself. Otherwise the new
    // interval counts from now: going from Weekly to Every4h puts the next check four hours ahead.
    if (!m_isRunning)
        return;
    if (intervalOf(m_services.settings.gaugelingSchedule()) != m_currentInterval) {
        stop();
        start();
    }
}

void GaugelingService::armPoll()
{
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_due - m_services.clock.now());
    // With 3 hours left the timer waits 60 seconds, with 25 seconds left it waits 25, and past the
    // due time the delay is zero.
    const auto delay = std::clamp<std::chrono::milliseconds>(remaining, std::chrono::milliseconds(0), pollInterval);
    m_timer->start(delay, [this] { onPoll(); });
}

void GaugelingService::onPoll()
{
    const auto now = m_services.clock.now();
    const bool due = now >= m_due;
    // Counting from now rather than from the old due time: with 4 hours, a check due at 10:00 and
    // a wake at 19:30, one check runs and the next is due at 23:30.
    if (due)
        m_due = now + m_currentInterval; // once, however many intervals a sleep swallowed
    // Armed before tick(), which runs synchronously up to its first wait and emits signals: a
    // receiver calling stop() would leave m_timer null for armPoll().
    armPoll();
    if (due)
        tick(QStringLiteral("timer"), false);
}

QCoro::Task<void> GaugelingService::tick(QString reason, bool bypassGates)
{
    if (m_stoppedForQuit || !m_services.settings.gaugelingEnabled())
        co_return;
    // The coroutine keeps its own share of the flag, so it can be read after the service is gone.
    // goesOn tests it before touching a member for the same reason.
    const std::shared_ptr<bool> alive = m_alive;
    // Checked after every wait: the service may be gone, or the quit may have begun meanwhile.
    const auto goesOn = [this, alive] { return *alive && !m_stoppedForQuit; };
    if (!bypassGates) {
        const std::optional<QString> skipped = co_await failedGate();
        if (!goesOn())
            co_return;
        // A skipped check leaves lastTickAt and lastAlerts as they were. The timer does not retry
        // it early: onPoll() has already moved the due time on by a full interval.
        if (skipped) {
            setLastSkipReason(*skipped);
            m_services.track(AnalyticsEvents::kGaugelingTickSkipped,
                             {{QStringLiteral("reason"), *skipped}, {QStringLiteral("tick_reason"), reason}});
            co_return;
        }
    }
    setLastSkipReason({});
    setLastTickAt(toDateTime(m_services.clock.now()));
    std::vector<GaugelingVolumeAlert> alerts = co_await probeVolumes();
    if (!goesOn())
        co_return;
    // Passed as a copy because the loop below moves each alert out. The list also holds volumes
    // that the cooldown then keeps silent.
    setLastAlerts(alerts);
    for (GaugelingVolumeAlert& alert : alerts) {
        co_await maybeDeliver(std::move(alert));
        if (!goesOn())
            co_return;
    }
}

// The gates in order; the reason code of the first that fails. Each awaited answer may outlive the service: the
// caller checks that it still exists.
QCoro::Task<std::optional<QString>> GaugelingService::failedGate()
{
    const std::shared_ptr<bool> alive = m_alive;
    SystemState& system = m_services.system;
    const ThermalState thermal = co_await system.thermalState();
    if (thermal == ThermalState::serious || thermal == ThermalState::critical)
        co_return QStringLiteral("thermal_pressure");
    // None here does not mean that the gates passed; tick() tests goesOn() before it looks at the
    // result.
    if (!*alive)
        co_return std::nullopt;
    if (m_services.settings.gaugelingPluggedOnly()) {
        const bool plugged = co_await system.isPluggedIn();
        if (!*alive)
            co_return std::nullopt;
        if (!plugged)
            co_return QStringLiteral("on_battery");
    }
    const bool lowPower = co_await system.isLowPowerModeEnabled();
    if (!*alive)
        co_return std::nullopt;
    if (lowPower)
        co_return QStringLiteral("low_power");
    const std::optional<double> idle = co_await system.secondsSinceLastInput();
    if (!*alive)
        co_return std::nullopt;
    if (!idle) {
        // No source of idle time on this desktop: the gate passes rather than never checking.
        if (!m_loggedUnknownIdle) {
            m_loggedUnknownIdle = true;
            DiagnosticLog::shared().log(QStringLiteral("info"), QStringLiteral("gaugeling"),
                                        QStringLiteral("no source of user idle time; the idle gate passes"));
        }
    } else if (!(*idle >= idleSecondsNeeded)) { // NaN and negative values fail too
        co_return QStringLiteral("not_idle");
    }
    const AppSettings& settings = m_services.settings;
    if (isInQuietHours(settings.gaugelingQuietHoursEnabled(), settings.gaugelingQuietHoursStart(),
                       settings.gaugelingQuietHoursEnd(), m_services.localHour(m_services.clock.now())))
        co_return QStringLiteral("quiet_hours");
    co_return std::nullopt;
}

QCoro::Task<std::vector<GaugelingVolumeAlert>> GaugelingService::probeVolumes()
{
    const std::vector<ProbedVolume> volumes = co_await m_services.volumes.probedVolumes();
    const AppSettings& settings = m_services.settings;
    const qint64 threshold = GaugelingThreshold::clamped(settings.gaugelingThreshold());
    // Named, not a temporary in the loop header: GCC 12 ends such temporaries too early inside coroutines.
    const QStringList watchedPaths = settings.gaugelingVolumes();
    // An empty set lets every volume through. Paths are compared as encoded bytes, the form in
    // which the probe's paths are held.
    QSet<QByteArray> watched;
    for (const QString& path : watchedPaths)
        watched.insert(QFile::encodeName(path));
    std::vector<GaugelingVolumeAlert> alerts;
    for (const ProbedVolume& volume : volumes) {
        if (!watched.isEmpty() && !watched.contains(QByteArray::fromStdString(volume.path)))
            continue;
        // Keeps a zero total out of the division in percentFull().
        if (volume.totalBytes < 1)
            continue;
        const qint64 percent = percentFull(volume.freeBytes, volume.totalBytes);
        if (percent < threshold)
            continue;
        alerts.push_back({QFile::decodeName(QByteArray::fromStdString(volume.path)),
                          QFile::decodeName(QByteArray::fromStdString(volume.name)), percent, volume.freeBytes,
                          volume.totalBytes});
    }
    co_return alerts;
}

QCoro::Task<void> GaugelingService::maybeDeliver(GaugelingVolumeAlert alert)
{
    AppSettings& settings = m_services.settings;
    const auto now = m_services.clock.now();
    StoredValue::TimeMap dates = settings.gaugelingLastAlertedAt();
    const std::optional<QDateTime> previous =
        dates.contains(alert.volumePath) ? std::optional(dates.value(alert.volumePath)) : std::nullopt;
    // An alert 23 hours ago keeps this one silent, one exactly 24 hours ago does not. A date 2
    // hours ahead still holds it back, one 3 days ahead is stale. An invalid date counts as no
    // earlier alert.
    if (previous && previous->isValid()) {
        const auto since = now - toTimePoint(*previous);
        // A date more than a day ahead cannot come from this clock: a stale entry, not a reason to stay silent.
        const bool stale = since < -cooldown;
        if (!stale && since < cooldown)
            co_return;
    }
    const QDateTime alertedAt = toDateTime(now);
    dates.insert(alert.volumePath, alertedAt);
    // Stored before the wait below, so a second check running meanwhile finds the date and does
    // not alert again.
    settings.setGaugelingLastAlertedAt(dates);
    m_services.track(AnalyticsEvents::kGaugelingAlertRaised,
                     {{QStringLiteral("volume"), DiagnosticRedaction::redact(alert.volumePath)},
                      {QStringLiteral("percent_full"), alert.percentFull},
                      {QStringLiteral("free_gb"), wholeGigabytes(alert.freeBytes)},
                      {QStringLiteral("total_gb"), wholeGigabytes(alert.totalBytes)}});

    const std::shared_ptr<bool> alive = m_alive;
    const bool delivered = co_await m_services.notifier.deliverDriveAlert(alert.volumeName, alert.volumePath,
                                                                          alert.percentFull, alert.freeBytes);
    if (delivered || !*alive)
        co_return;
    // Nothing was shown: the user has not been told, so the cooldown must not hold the next alert back.
    StoredValue::TimeMap restored = settings.gaugelingLastAlertedAt();
    // The map was read anew, so dates that other volumes got during the wait survive. If this
    // volume's date is no longer the one set above, it was changed since and is left alone.
    if (restored.value(alert.volumePath) != alertedAt)
        co_return;
    if (previous)
        restored.insert(alert.volumePath, *previous);
    else
        restored.remove(alert.volumePath);
    settings.setGaugelingLastAlertedAt(restored);
}

// Like the setters below, this stores before it emits, so a receiver that calls the getter sees
// the new value, and it emits nothing when the value is unchanged.
void GaugelingService::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

void GaugelingService::setLastSkipReason(const QString& reason)
{
    if (m_lastSkipReason == reason)
        return;
    m_lastSkipReason = reason;
    emit lastSkipReasonChanged();
}

void GaugelingService::setLastTickAt(const QDateTime& at)
{
    if (m_lastTickAt == at)
        return;
    m_lastTickAt = at;
    emit lastTickAtChanged();
}

void GaugelingService::setLastAlerts(std::vector<GaugelingVolumeAlert> alerts)
{
    if (m_lastAlerts == alerts)
        return;
    m_lastAlerts = std::move(alerts);
    emit lastAlertsChanged();
}

} // namespace vostrand
