#pragma once

#include "Platform/Clock.h"
#include "Vostrand/settings/AppAppearance.h"
#include "Vostrand/settings/ColorMode.h"
#include "Vostrand/settings/GaugelingSchedule.h"
#include "Vostrand/settings/GaugelingThreshold.h"
#include "Vostrand/settings/RecentScan.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/settings/StoredValue.h"
#include "Vostrand/settings/ViewMode.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vostrand {

// The application's one store of user preferences. Every property is read from the settings file once, when the
// object is made, and written back each time it is assigned, also when the value is unchanged; only a different
// value emits the property's change signal. Changes others make to the file while the application runs are not
// picked up.
//
// Main thread only: created there, read, assigned and observed there. Nothing in it locks.
// Not final: QML's type registration derives from it.
class AppSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the one settings object")
    Q_PROPERTY(vostrand::appearance_meta::AppAppearance appearance READ appearance WRITE setAppearance
                   NOTIFY appearanceChanged FINAL)
    Q_PROPERTY(bool showHiddenFiles READ showHiddenFiles WRITE setShowHiddenFiles NOTIFY showHiddenFilesChanged FINAL)
    Q_PROPERTY(bool hideSystemRootFolders READ hideSystemRootFolders WRITE setHideSystemRootFolders
                   NOTIFY hideSystemRootFoldersChanged FINAL)
    Q_PROPERTY(qint64 maxScanDepth READ maxScanDepth WRITE setMaxScanDepth NOTIFY maxScanDepthChanged FINAL)
    Q_PROPERTY(bool analyticsOptOut READ analyticsOptOut WRITE setAnalyticsOptOut NOTIFY analyticsOptOutChanged FINAL)
    Q_PROPERTY(vostrand::colormode_meta::ColorMode colorMode READ colorMode WRITE setColorMode NOTIFY colorModeChanged FINAL)
    Q_PROPERTY(vostrand::viewmode_meta::ViewMode viewMode READ viewMode WRITE setViewMode NOTIFY viewModeChanged FINAL)
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE setHasCompletedOnboarding
                   NOTIFY hasCompletedOnboardingChanged FINAL)
    Q_PROPERTY(bool useTurboScan READ useTurboScan WRITE setUseTurboScan NOTIFY useTurboScanChanged FINAL)
    Q_PROPERTY(QUrl lastScanURL READ lastScanURL WRITE setLastScanURL NOTIFY lastScanURLChanged FINAL)
    Q_PROPERTY(QList<QUrl> collectorItems READ collectorItems WRITE setCollectorItems NOTIFY collectorItemsChanged FINAL)
    Q_PROPERTY(quint64 totalBytesFreed READ totalBytesFreed WRITE setTotalBytesFreed NOTIFY totalBytesFreedChanged FINAL)
    Q_PROPERTY(bool gaugelingEnabled READ gaugelingEnabled WRITE setGaugelingEnabled NOTIFY gaugelingEnabledChanged FINAL)
    Q_PROPERTY(vostrand::schedule_meta::GaugelingSchedule gaugelingSchedule READ gaugelingSchedule
                   WRITE setGaugelingSchedule NOTIFY gaugelingScheduleChanged FINAL)
    Q_PROPERTY(qint64 gaugelingThreshold READ gaugelingThreshold WRITE setGaugelingThreshold
                   NOTIFY gaugelingThresholdChanged FINAL)
    Q_PROPERTY(QStringList gaugelingVolumes READ gaugelingVolumes WRITE setGaugelingVolumes
                   NOTIFY gaugelingVolumesChanged FINAL)
    Q_PROPERTY(bool gaugelingPluggedOnly READ gaugelingPluggedOnly WRITE setGaugelingPluggedOnly
                   NOTIFY gaugelingPluggedOnlyChanged FINAL)
    Q_PROPERTY(bool gaugelingQuietHoursEnabled READ gaugelingQuietHoursEnabled WRITE setGaugelingQuietHoursEnabled
                   NOTIFY gaugelingQuietHoursEnabledChanged FINAL)
    Q_PROPERTY(qint64 gaugelingQuietHoursStart READ gaugelingQuietHoursStart WRITE setGaugelingQuietHoursStart
                   NOTIFY gaugelingQuietHoursStartChanged FINAL)
    Q_PROPERTY(qint64 gaugelingQuietHoursEnd READ gaugelingQuietHoursEnd WRITE setGaugelingQuietHoursEnd
                   NOTIFY gaugelingQuietHoursEndChanged FINAL)
    Q_PROPERTY(vostrand::StoredValue::TimeMap gaugelingLastAlertedAt READ gaugelingLastAlertedAt
                   WRITE setGaugelingLastAlertedAt NOTIFY gaugelingLastAlertedAtChanged FINAL)
    // For QML: maps with "url", "path", "name" and "date", newest first. C++ reads recentScans().
    Q_PROPERTY(QVariantList recentScans READ recentScanList NOTIFY recentScansChanged FINAL)

public:
    using TimeMap = StoredValue::TimeMap;
    // The recent-scans list never holds more than this after addRecentScan().
    static constexpr qsizetype maxRecentScans = 10;

    // Uses the real settings file (SettingsStore::defaultFilePath()).
    explicit AppSettings(QObject* parent = nullptr);
    // Uses the settings file at `storePath`; `clock` dates the recent scans.
    explicit AppSettings(const QString& storePath, const platform::Clock& clock = platform::Clock::system(),
                         QObject* parent = nullptr);
    // The same with the store's write timing given (tests hand it timers they fire by hand).
    AppSettings(const QString& storePath, const platform::Clock& clock, SettingsStore::Options storeOptions,
                QObject* parent = nullptr);
    ~AppSettings() override;

    AppAppearance appearance() const { return m_appearance; }
    void setAppearance(AppAppearance value);
    bool showHiddenFiles() const { return m_showHiddenFiles; }
    void setShowHiddenFiles(bool value);
    bool hideSystemRootFolders() const { return m_hideSystemRootFolders; }
    void setHideSystemRootFolders(bool value);
    qint64 maxScanDepth() const { return m_maxScanDepth; }
    void setMaxScanDepth(qint64 value);
    bool analyticsOptOut() const { return m_analyticsOptOut; }
    void setAnalyticsOptOut(bool value);
    ColorMode colorMode() const { return m_colorMode; }
    void setColorMode(ColorMode value);
    ViewMode viewMode() const { return m_viewMode; }
    void setViewMode(ViewMode value);
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    void setHasCompletedOnboarding(bool value);
    // Starts true at every launch, whatever is stored.
    bool useTurboScan() const { return m_useTurboScan; }
    void setUseTurboScan(bool value);

    // An empty URL means no last scan.
    QUrl lastScanURL() const { return m_lastScanURL; }
    void setLastScanURL(const QUrl& value);

    // Not persisted: empty at every launch.
    QList<QUrl> collectorItems() const { return m_collectorItems; }
    void setCollectorItems(const QList<QUrl>& value);

    // The settings file itself, for the switches other components keep under their own keys (never one of the keys
    // above: those go through their setters, which notify).
    SettingsStore& store() const { return *m_store; }

    quint64 totalBytesFreed() const { return m_totalBytesFreed; }
    void setTotalBytesFreed(quint64 value);

    bool gaugelingEnabled() const { return m_gaugelingEnabled; }
    void setGaugelingEnabled(bool value);
    GaugelingSchedule gaugelingSchedule() const { return m_gaugelingSchedule; }
    void setGaugelingSchedule(GaugelingSchedule value);
    // Within 70...99 after loading; an assignment keeps and stores whatever it is given.
    qint64 gaugelingThreshold() const { return m_gaugelingThreshold; }
    void setGaugelingThreshold(qint64 value);
    QStringList gaugelingVolumes() const { return m_gaugelingVolumes; }
    void setGaugelingVolumes(const QStringList& value);
    bool gaugelingPluggedOnly() const { return m_gaugelingPluggedOnly; }
    void setGaugelingPluggedOnly(bool value);
    bool gaugelingQuietHoursEnabled() const { return m_gaugelingQuietHoursEnabled; }
    void setGaugelingQuietHoursEnabled(bool value);
    qint64 gaugelingQuietHoursStart() const { return m_gaugelingQuietHoursStart; }
    void setGaugelingQuietHoursStart(qint64 value);
    qint64 gaugelingQuietHoursEnd() const { return m_gaugelingQuietHoursEnd; }
    void setGaugelingQuietHoursEnd(qint64 value);
    TimeMap gaugelingLastAlertedAt() const { return m_gaugelingLastAlertedAt; }
    void setGaugelingLastAlertedAt(const TimeMap& value);

    // Newest first.
    QList<RecentScan> recentScans() const { return m_recentScans; }
    QVariantList recentScanList() const;
    // Always notifies and writes nothing: only addRecentScan() persists the list.
    void setRecentScans(const QList<RecentScan>& value);
    // Moves or adds `url` to the front dated now, keeps at most maxRecentScans entries and persists the list.
    Q_INVOKABLE void addRecentScan(const QUrl& url);
    // Empties the recent-scans list and persists the empty list.
    void clearRecentScans();

signals:
    void appearanceChanged();
    void showHiddenFilesChanged();
    void hideSystemRootFoldersChanged();
    void maxScanDepthChanged();
    void analyticsOptOutChanged();
    void colorModeChanged();
    void viewModeChanged();
    void hasCompletedOnboardingChanged();
    void useTurboScanChanged();
    void lastScanURLChanged();
    void collectorItemsChanged();
    void totalBytesFreedChanged();
    void gaugelingEnabledChanged();
    void gaugelingScheduleChanged();
    void gaugelingThresholdChanged();
    void gaugelingVolumesChanged();
    void gaugelingPluggedOnlyChanged();
    void gaugelingQuietHoursEnabledChanged();
    void gaugelingQuietHoursStartChanged();
    void gaugelingQuietHoursEndChanged();
    void gaugelingLastAlertedAtChanged();
    void recentScansChanged();

private:
    void load();
    void persistLastScanURL();
    QUrl resolveLastScanURL();
    void persistRecentScans();
    template <class T>
    void assign(T& member, const T& value, QLatin1String key, const QVariant& stored, void (AppSettings::*changed)());

    std::unique_ptr<SettingsStore> m_store;
    const platform::Clock& m_clock;

    AppAppearance m_appearance = AppAppearance::System;
    bool m_showHiddenFiles = false;
    bool m_hideSystemRootFolders = true;
    qint64 m_maxScanDepth = 0;
    bool m_analyticsOptOut = false;
    ColorMode m_colorMode = ColorMode::Category;
    ViewMode m_viewMode = ViewMode::Treemap;
    bool m_hasCompletedOnboarding = false;
    bool m_useTurboScan = true;
    QUrl m_lastScanURL;
    QList<QUrl> m_collectorItems;
    quint64 m_totalBytesFreed = 0;
    bool m_gaugelingEnabled = false;
    GaugelingSchedule m_gaugelingSchedule = GaugelingSchedule::Daily;
    qint64 m_gaugelingThreshold = GaugelingThreshold::kDefault;
    QStringList m_gaugelingVolumes;
    bool m_gaugelingPluggedOnly = true;
    bool m_gaugelingQuietHoursEnabled = false;
    qint64 m_gaugelingQuietHoursStart = 22;
    qint64 m_gaugelingQuietHoursEnd = 7;
    TimeMap m_gaugelingLastAlertedAt;
    QList<RecentScan> m_recentScans;
};

} // namespace vostrand
