/*
 * Builds the tray menu's rows and texts from the settings and the drive watch service, and carries
 * out the chosen row's action. Nothing is cached: rows() asks both sources anew, and the
 * constructor turns their change signals into changed(), the cue to call it again. trigger() takes
 * the Action of a chosen row; watching and checking go straight to the service, while opening
 * windows and quitting leave as signals for a receiver to act on.
 */
#include "Vostrand/drivewatch/GaugelingMenuModel.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/drivewatch/NotificationService.h"

namespace vostrand {

GaugelingMenuModel::GaugelingMenuModel(AppSettings& settings, GaugelingService& service, const platform::Clock& clock,
                                       GaugelingService::Tracker track, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_service(service)
    , m_clock(clock)
    , m_track(track ? std::move(track) : GaugelingService::defaultTracker())
{
    // The passing of time emits nothing here, so a text such as "5 min. ago" ages only when rows()
    // is called again.
    connect(&m_settings, &AppSettings::gaugelingEnabledChanged, this, &GaugelingMenuModel::changed);
    connect(&m_service, &GaugelingService::lastAlertsChanged, this, &GaugelingMenuModel::changed);
    connect(&m_service, &GaugelingService::lastTickAtChanged, this, &GaugelingMenuModel::changed);
    connect(&m_service, &GaugelingService::isRunningChanged, this, &GaugelingMenuModel::changed);
}

// The setting comes before the alerts, so a paused watch does not show an old finding. Otherwise
// the first alert in the list is named, which need not be the fullest volume. An empty list also
// stands for no check so far.
QString GaugelingMenuModel::statusText() const
{
    if (!m_settings.gaugelingEnabled())
        return QStringLiteral("Gaugeling paused");
    const std::vector<GaugelingVolumeAlert>& alerts = m_service.lastAlerts();
    if (!alerts.empty())
        return NotificationService::oneLineName(alerts.front().volumeName) + QStringLiteral(" is ")
            + QString::number(alerts.front().percentFull) + QStringLiteral("% full");
    return QStringLiteral("All drives healthy");
}

// Amounts are cut off, not rounded: 119 seconds give "1 min. ago", 90000 seconds "1 day ago" and
// 13 days "1 wk. ago".
QString GaugelingMenuModel::relativeText(std::chrono::seconds ago)
{
    // A negative value arises when the clock was set back after the check; -90 reads "in 1 min.".
    const bool future = ago.count() < 0;
    const qint64 seconds = future ? -ago.count() : ago.count();
    QString amount;
    if (seconds < 60)
        amount = QString::number(seconds) + QStringLiteral(" sec.");
    else if (seconds < 3600)
        amount = QString::number(seconds / 60) + QStringLiteral(" min.");
    else if (seconds < 86400)
        amount = QString::number(seconds / 3600) + QStringLiteral(" hr.");
    else if (seconds < 7 * 86400)
        amount = QString::number(seconds / 86400) + (seconds / 86400 == 1 ? QStringLiteral(" day") : QStringLiteral(" days"));
    else
        amount = QString::number(seconds / (7 * 86400)) + QStringLiteral(" wk.");
    return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

std::optional<QString> GaugelingMenuModel::lastCheckText() const
{
    const QDateTime last = m_service.lastTickAt();
    if (last.isValid()) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(m_clock.now().time_since_epoch());
        return QStringLiteral("Last check: ")
            + relativeText(now - std::chrono::seconds(last.toSecsSinceEpoch()));
    }
    // Before the first check the line promises one only while the setting is on; otherwise rows()
    // leaves it out.
    if (m_settings.gaugelingEnabled())
        return QStringLiteral("Waiting for first check\u2026");
    return std::nullopt;
}

QString GaugelingMenuModel::accessibilityLabel() const
{
    return m_service.isRunning() ? QStringLiteral("Vostrand Gaugeling: watching")
                                 : QStringLiteral("Vostrand Gaugeling: paused");
}

// The list has ten rows with the last-check line and nine without, so rows after the toggle have
// no fixed index.
std::vector<GaugelingMenuModel::Row> GaugelingMenuModel::rows() const
{
    std::vector<Row> rows{
        {RowKind::text, statusText(), Action::none, false},
        {RowKind::divider, {}, Action::none, false},
        {RowKind::button, QStringLiteral("Open Vostrand"), Action::openMainWindow, false},
        {RowKind::button, QStringLiteral("Check drives now"), Action::checkNow, false},
        {RowKind::divider, {}, Action::none, false},
        {RowKind::toggle, QStringLiteral("Gaugeling is watching"), Action::toggleWatch, m_settings.gaugelingEnabled()},
    };
    if (const std::optional<QString> lastCheck = lastCheckText())
        rows.push_back({RowKind::text, *lastCheck, Action::none, false});
    rows.push_back({RowKind::divider, {}, Action::none, false});
    rows.push_back({RowKind::button, QStringLiteral("Settings\u2026"), Action::openSettings, false});
    rows.push_back({RowKind::button, QStringLiteral("Quit Vostrand"), Action::quit, false});
    return rows;
}

void GaugelingMenuModel::setWatching(bool on)
{
    // Stored first because start() and stop() can emit isRunningChanged, and a menu rebuilt on
    // that signal reads this setting.
    m_settings.setGaugelingEnabled(on);
    if (on) {
        m_track(AnalyticsEvents::kGaugelingEnabled, {{QStringLiteral("source"), QStringLiteral("menubar")}});
        m_service.start();
    } else {
        m_track(AnalyticsEvents::kGaugelingDisabled,
                {{QStringLiteral("source"), QStringLiteral("menubar")}, {QStringLiteral("reason"), QStringLiteral("user")}});
        m_service.stop();
    }
}

void GaugelingMenuModel::trigger(Action action)
{
    switch (action) {
    case Action::none:
        return;
    case Action::openMainWindow:
        emit openMainWindowRequested();
        return;
    case Action::checkNow:
        // The true skips the gates only: tick() still returns at once while the setting is off or
        // after the quit has begun.
        m_service.tick(QStringLiteral("manual"), true); // runs on; the rows follow the service
        return;
    case Action::toggleWatch:
        setWatching(!m_settings.gaugelingEnabled());
        return;
    case Action::openSettings:
        emit openSettingsRequested();
        return;
    case Action::quit:
        emit quitRequested();
        return;
    }
}

} // namespace vostrand
