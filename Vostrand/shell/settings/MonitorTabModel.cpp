/*
 * Presents the drive-watch settings to the Monitor tab and writes the user's changes back. Almost
 * all values are read from AppSettings or the optional services at each call; the model itself
 * holds only the volume list it was last given. Changes made elsewhere arrive as forwarded
 * signals, so the setters mostly write and leave the notifying to the source. An empty stored
 * volume list means every drive, and the volume methods all have to respect that.
 */
#include "Vostrand/shell/settings/MonitorTabModel.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/drivewatch/LaunchAtLoginService.h"
#include "Vostrand/filetree/ByteCountFormatter.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/shell/settings/NotificationPermission.h"

#include <QFile>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace vostrand {

namespace {

// Stored paths and rows are compared as text, so both must come from this one conversion.
QString pathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

MonitorTabModel::MonitorTabModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Forwarding these signals keeps the tab current when a setting changes outside it, and spares
    // the setters a signal of their own.
    AppSettings& settings = m_services.settings;
    connect(&settings, &AppSettings::gaugelingEnabledChanged, this, &MonitorTabModel::gaugelingEnabledChanged);
    connect(&settings, &AppSettings::gaugelingThresholdChanged, this, &MonitorTabModel::thresholdChanged);
    connect(&settings, &AppSettings::gaugelingVolumesChanged, this, &MonitorTabModel::volumesChanged);
    // Notifications and launch at login may both be null; the getters then report false.
    if (NotificationPermission* notifications = m_services.notifications)
        connect(notifications, &NotificationPermission::statusChanged, this,
                &MonitorTabModel::notificationsDeniedChanged);
    if (LaunchAtLoginService* login = m_services.launchAtLogin)
        connect(login, &LaunchAtLoginService::isEnabledChanged, this, &MonitorTabModel::launchAtLoginEnabledChanged);
}

MonitorTabModel::~MonitorTabModel() = default;

bool MonitorTabModel::gaugelingEnabled() const
{
    return m_services.settings.gaugelingEnabled();
}

void MonitorTabModel::setGaugelingEnabled(bool enabled)
{
    m_services.settings.setGaugelingEnabled(enabled);
    // Switching off records its event and ends here; the permission question belongs to switching
    // on.
    if (!enabled) {
        if (m_services.track)
            m_services.track(AnalyticsEvents::kGaugelingDisabled,
                             {{QStringLiteral("source"), QStringLiteral("settings")},
                              {QStringLiteral("reason"), QStringLiteral("user")}});
        return;
    }
    if (m_services.track)
        m_services.track(AnalyticsEvents::kGaugelingEnabled,
                         {{QStringLiteral("source"), QStringLiteral("settings")},
                          {QStringLiteral("launch_at_login"), launchAtLoginEnabled()}});
    // The task is not awaited: QCoro starts it at once and lets it run on after the returned
    // object is gone, so the switch does not block on the user's answer.
    requestNotificationPermission();
}

QCoro::Task<> MonitorTabModel::requestNotificationPermission()
{
    NotificationPermission* notifications = m_services.notifications;
    // Only an undecided permission leads to a request; a denied or granted one is left as it is.
    if (!notifications || notifications->status() != NotificationPermission::Status::notDetermined)
        co_return;
    auto request = notifications->request();
    co_await request;
}

QString MonitorTabModel::thresholdText() const
{
    return QString::number(m_services.settings.gaugelingThreshold()) + QStringLiteral("% full");
}

std::optional<qint64> MonitorTabModel::roundedThreshold(double value)
{
    // Converting NaN or infinity to an integer is undefined in C++, so these stop here and the
    // stored threshold stays unchanged.
    if (!std::isfinite(value))
        return std::nullopt;
    // For example 84.5 becomes 85 and 84.4 becomes 84.
    return static_cast<qint64>(std::round(value)); // std::round takes halves away from zero
}

void MonitorTabModel::setThresholdFromSlider(double value)
{
    if (const auto threshold = roundedThreshold(value))
        m_services.settings.setGaugelingThreshold(*threshold);
}

void MonitorTabModel::setVolumes(std::vector<GaugelingVolumeInfo> volumes)
{
    // An unchanged list sends no signal, so the rows are not rebuilt for nothing.
    if (volumes == m_volumes)
        return;
    m_volumes = std::move(volumes);
    emit volumesChanged();
}

QVariantList MonitorTabModel::availableVolumes() const
{
    QVariantList rows;
    const bool listEmpty = m_services.settings.gaugelingVolumes().isEmpty();
    for (const GaugelingVolumeInfo& volume : m_volumes) {
        const QString path = pathText(volume.path);
        const bool monitored = volumeIsMonitored(path);
        // With an empty list the untick stores the others; with a list it removes one path, which leaves the
        // stored list empty only when it held nothing else.
        const bool canUntick = listEmpty ? m_volumes.size() > 1
                                         : m_services.settings.gaugelingVolumes().size() > 1
                                               || !m_services.settings.gaugelingVolumes().contains(path);
        // With drives A and B and an empty list, both rows are monitored and can be unticked. With
        // only A stored, A is locked, while B is unmonitored and stays free to be ticked.
        rows.append(QVariantMap{{QStringLiteral("path"), path},
                                {QStringLiteral("name"), volume.name},
                                {QStringLiteral("sizeLine"), sizeLine(volume)},
                                {QStringLiteral("monitored"), monitored},
                                {QStringLiteral("canUntick"), monitored ? canUntick : true}});
    }
    return rows;
}

bool MonitorTabModel::volumeIsMonitored(const QString& path) const
{
    const QStringList list = m_services.settings.gaugelingVolumes();
    // The empty list matches any path, even one not among the known volumes.
    return list.isEmpty() || list.contains(path);
}

void MonitorTabModel::setVolumeMonitored(const QString& path, bool monitored)
{
    QStringList list = m_services.settings.gaugelingVolumes();
    // "Every drive" has to be spelled out before one can be taken away: with A, B and C known and
    // nothing stored, unticking B stores A and C.
    if (list.isEmpty())
        for (const GaugelingVolumeInfo& volume : m_volumes)
            list.append(pathText(volume.path));
    if (monitored) {
        if (!list.contains(path))
            list.append(path);
    } else {
        list.removeAll(path);
        // An empty list means every drive: unticking the last one must not watch them all.
        if (list.isEmpty())
            return;
    }
    m_services.settings.setGaugelingVolumes(list);
}

QString MonitorTabModel::sizeLine(const GaugelingVolumeInfo& volume)
{
    const auto text = [](std::int64_t bytes) {
        // A negative count is raised to 0 first, since the cast to unsigned would turn -1 into
        // about 18 quintillion bytes.
        return QString::fromStdString(
            ByteCountFormatter::gigabytesOrTerabytes(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))));
    };
    return text(volume.freeBytes) + QStringLiteral(" free of ") + text(volume.totalBytes);
}

QString MonitorTabModel::formatHour(int hour, const QLocale& locale)
{
    // An hour such as 24 makes an invalid QTime, which has no text of its own; the plain form
    // below then gives "24:00".
    const QTime time(hour, 0);
    // The C locale has no time pattern of its own (Qt's stand-in shows seconds).
    const QString pattern = locale.language() == QLocale::C ? QString() : locale.timeFormat(QLocale::ShortFormat);
    if (!time.isValid() || pattern.isEmpty())
        return QString::number(hour) + QStringLiteral(":00");
    return locale.toString(time, pattern);
}

QStringList MonitorTabModel::hourLabels() const
{
    QStringList labels;
    // The index of a label is its hour, so entry 22 stands for 22:00.
    for (int hour = 0; hour < 24; ++hour)
        labels.append(formatHour(hour));
    return labels;
}

bool MonitorTabModel::launchAtLoginEnabled() const
{
    return m_services.launchAtLogin && m_services.launchAtLogin->isEnabled();
}

void MonitorTabModel::setLaunchAtLoginEnabled(bool enabled)
{
    if (m_services.launchAtLogin)
        m_services.launchAtLogin->setEnabled(enabled, QStringLiteral("settings"));
    // The service may have refused: the switch shows what it reports now.
    emit launchAtLoginEnabledChanged();
}

bool MonitorTabModel::notificationsDenied() const
{
    // Without a notification service nothing counts as denied, so no note appears.
    return m_services.notifications
        && m_services.notifications->status() == NotificationPermission::Status::denied;
}

bool MonitorTabModel::showsNoTrayNote() const
{
    // The note needs the watch switched on and a tray check that answers no; without a check it
    // stays hidden.
    return gaugelingEnabled() && m_services.trayAvailable && !m_services.trayAvailable();
}

} // namespace vostrand
