#pragma once

#include "Vostrand/drivewatch/GaugelingVolumeInfo.h"
#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/settings/GaugelingThreshold.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQmlIntegration>

#include <functional>
#include <optional>
#include <vector>

namespace vostrand {

class AppSettings;
class LaunchAtLoginService;
class NotificationPermission;

// The Monitor tab (the drive watch): the master switch and its events, the threshold slider, the volume choice, the
// quiet-hour labels, launch at login and the notification and tray notes. The rows that only store a setting bind
// to AppSettings directly.
//
// The volume list comes from the window's showing (setVolumes()); until then no volume is offered. GUI thread only.
class MonitorTabModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")

    Q_PROPERTY(bool gaugelingEnabled READ gaugelingEnabled WRITE setGaugelingEnabled NOTIFY gaugelingEnabledChanged)
    Q_PROPERTY(QString thresholdText READ thresholdText NOTIFY thresholdChanged)
    Q_PROPERTY(qint64 thresholdMinimum READ thresholdMinimum CONSTANT)
    Q_PROPERTY(qint64 thresholdMaximum READ thresholdMaximum CONSTANT)
    Q_PROPERTY(QVariantList availableVolumes READ availableVolumes NOTIFY volumesChanged)
    Q_PROPERTY(QStringList hourLabels READ hourLabels CONSTANT)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled WRITE setLaunchAtLoginEnabled
                   NOTIFY launchAtLoginEnabledChanged)
    Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY notificationsDeniedChanged)
    Q_PROPERTY(bool showsNoTrayNote READ showsNoTrayNote NOTIFY gaugelingEnabledChanged)

public:
    struct Services {
        AppSettings& settings;
        EventTracker track {};
        NotificationPermission* notifications = nullptr;
        LaunchAtLoginService* launchAtLogin = nullptr;
        std::function<bool()> trayAvailable {}; // none: a tray host is assumed
    };

    explicit MonitorTabModel(Services services, QObject* parent = nullptr);
    ~MonitorTabModel() override;

    bool gaugelingEnabled() const;
    // The master switch: stores, records its event and, when on while the permission is undetermined, asks for it.
    void setGaugelingEnabled(bool enabled);
    QString thresholdText() const;
    // The slider's range.
    static constexpr qint64 thresholdMinimum() { return GaugelingThreshold::kMinimum; }
    static constexpr qint64 thresholdMaximum() { return GaugelingThreshold::kMaximum; }
    // The slider's value: the nearest whole number, halves away from zero; anything not finite is ignored.
    Q_INVOKABLE void setThresholdFromSlider(double value);
    static std::optional<qint64> roundedThreshold(double value);

    // One map per volume: "path", "name", "sizeLine", "monitored" and "canUntick" (false where unticking would
    // leave no drive watched).
    QVariantList availableVolumes() const;
    const std::vector<GaugelingVolumeInfo>& volumes() const { return m_volumes; }
    void setVolumes(std::vector<GaugelingVolumeInfo> volumes);
    Q_INVOKABLE bool volumeIsMonitored(const QString& path) const;
    // Ticks or unticks one volume. An untick that would store an empty list (every drive) is refused.
    Q_INVOKABLE void setVolumeMonitored(const QString& path, bool monitored);
    static QString sizeLine(const GaugelingVolumeInfo& volume);

    // The hour as the locale's short time ("22:00", "10:00 PM"); "<h>:00" when the locale has no short-time
    // pattern (the C locale among them) or the hour is not one of 0...23.
    static QString formatHour(int hour, const QLocale& locale = QLocale());
    QStringList hourLabels() const;

    bool launchAtLoginEnabled() const;
    void setLaunchAtLoginEnabled(bool enabled);
    bool notificationsDenied() const;
    bool showsNoTrayNote() const;

signals:
    void gaugelingEnabledChanged();
    void thresholdChanged();
    void volumesChanged();
    void launchAtLoginEnabledChanged();
    void notificationsDeniedChanged();

private:
    QCoro::Task<> requestNotificationPermission();

    Services m_services;
    std::vector<GaugelingVolumeInfo> m_volumes;
};

} // namespace vostrand
