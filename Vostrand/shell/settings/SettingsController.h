#pragma once

#include "Platform/Clock.h"
#include "Vostrand/drivewatch/GaugelingVolumeInfo.h"
#include "Vostrand/shell/settings/ErrorReportConsent.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <QCoroTask>

#include <functional>
#include <vector>

namespace vostrand {

class AppSettings;
class DiagnosticLog;
class DiagnosticReportFlow;
class LaunchAtLoginService;
class NotificationPermission;
class Account;
class UpdateProvider;
class UrlOpener;
class VolumeSource;

// Everything the settings window shows and does, apart from drawing: the shared state of its seven tabs, the stored
// switches it keeps itself, and every flow its rows start (sign-in and sign-out, the drive-watch master switch and
// volume choice, the consent switches, the verbose and beta switches, the reset).
//
// It lives as long as the application, not as long as the window: a sign-out during a reset or a report that is
// still sending outlives a closed window. The window shows itself through onShown()/onHidden() and closes itself
// when closeRequested() is emitted.
//
// Stored switches (beta, verbose) read their key or the default while the key is absent, never writing the
// default; a write stores at once and notifies only on a change. GUI thread only.
class SettingsController final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")

    // Account
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString accountDisplay READ accountDisplay NOTIFY accountDisplayChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY isAuthenticatingChanged)
    // Monitor
    Q_PROPERTY(bool gaugelingEnabled READ gaugelingEnabled WRITE setGaugelingEnabled NOTIFY gaugelingEnabledChanged)
    Q_PROPERTY(QString thresholdText READ thresholdText NOTIFY thresholdChanged)
    Q_PROPERTY(QVariantList availableVolumes READ availableVolumes NOTIFY volumesChanged)
    Q_PROPERTY(QStringList hourLabels READ hourLabels CONSTANT)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled WRITE setLaunchAtLoginEnabled
                   NOTIFY launchAtLoginEnabledChanged)
    Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY notificationsDeniedChanged)
    Q_PROPERTY(bool showsNoTrayNote READ showsNoTrayNote NOTIFY gaugelingEnabledChanged)
    // Privacy
    Q_PROPERTY(bool analyticsEnabled READ analyticsEnabled WRITE setAnalyticsEnabled NOTIFY analyticsEnabledChanged)
    Q_PROPERTY(bool errorReportsEnabled READ errorReportsEnabled WRITE setErrorReportsEnabled
                   NOTIFY errorReportsEnabledChanged)
    Q_PROPERTY(bool showOptOutNote READ showOptOutNote NOTIFY showOptOutNoteChanged)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled WRITE setDiagnosticsEnabled
                   NOTIFY diagnosticsEnabledChanged)
    Q_PROPERTY(bool verboseDiagnosticsEnabled READ verboseDiagnosticsEnabled WRITE setVerboseDiagnosticsEnabled
                   NOTIFY verboseDiagnosticsEnabledChanged)
    // Updates and About
    Q_PROPERTY(bool betaUpdatesEnabled READ betaUpdatesEnabled WRITE setBetaUpdatesEnabled
                   NOTIFY betaUpdatesEnabledChanged)
    Q_PROPERTY(bool showResetConfirm READ showResetConfirm WRITE setShowResetConfirm NOTIFY showResetConfirmChanged)
    Q_PROPERTY(bool isResetting READ isResetting NOTIFY isResettingChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString developerName READ developerName CONSTANT)
    Q_PROPERTY(QString siteTitle READ siteTitle CONSTANT)
    Q_PROPERTY(bool isSettingsPresented READ isSettingsPresented NOTIFY isSettingsPresentedChanged)

public:
    using Tracker = std::function<void(const QString& name, const QVariantMap& properties)>;

    // The pages the rows open; both are build settings in the application.
    struct Links {
        QUrl site;            // the web site; "/account", "/contact", "/privacy/vostrand", "/terms/vostrand" below it
        QString supportEmail; // "Report an Issue" writes to it
    };

    struct Services {
        AppSettings& settings;
        DiagnosticLog& log;                     // the verbose switch and the reset's log removal
        UrlOpener& urlOpener;
        Tracker track {};                       // analytics events
        std::function<void(bool)> setAnalyticsOptedOut {};
        ErrorReportConsent consent {};
        Account* account = nullptr;             // none: the window behaves as signed out
        NotificationPermission* notifications = nullptr;
        LaunchAtLoginService* launchAtLogin = nullptr;
        VolumeSource* volumes = nullptr;        // none: no volume is offered
        UpdateProvider* updater = nullptr;
        DiagnosticReportFlow* reportFlow = nullptr;
        // Deletes the scan cache, the logs, the recent scans, the last-scan location and the alert cooldowns.
        std::function<void()> eraseLocalData {};
        std::function<bool()> trayAvailable {}; // none: a tray host is assumed
        Links links {};
        QString version {};
        QString build {};
        QString developer {};
        const platform::Clock* clock = &platform::Clock::system();
    };

    explicit SettingsController(Services services, QObject* parent = nullptr);
    ~SettingsController() override;

    // --- Window
    // The window's content came on screen: re-reads the verbose state, marks the window presented and starts the
    // window task (the "settings_viewed" event, the notification status, the volume list off the GUI thread).
    Q_INVOKABLE void onShown();
    Q_INVOKABLE void onHidden();
    bool isSettingsPresented() const { return m_presented; }

    // --- Account
    bool signedIn() const { return m_signedIn; }
    QString accountDisplay() const;
    bool isAuthenticating() const;
    // "apple", "google" or "email"; returns at once.
    Q_INVOKABLE void startSignIn(const QString& provider);
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openAccountPage();

    // --- Monitor
    bool gaugelingEnabled() const;
    // The master switch: stores, records its event and, when on while the permission is undetermined, asks for it.
    void setGaugelingEnabled(bool enabled);
    QString thresholdText() const;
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

    // --- Privacy
    bool analyticsEnabled() const;
    void setAnalyticsEnabled(bool enabled);
    bool errorReportsEnabled() const;
    // Switching off for the first time shows the note instead and changes nothing else.
    void setErrorReportsEnabled(bool enabled);
    bool showOptOutNote() const { return m_showOptOutNote; }
    Q_INVOKABLE void keepSendingErrorReports();
    Q_INVOKABLE void turnOffErrorReports();
    bool diagnosticsEnabled() const { return m_diagnosticsEnabled; }
    void setDiagnosticsEnabled(bool enabled);
    bool verboseDiagnosticsEnabled() const;
    void setVerboseDiagnosticsEnabled(bool enabled);
    Q_INVOKABLE void openContactPage();
    Q_INVOKABLE void openIssueReport();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTerms();
    // The addresses the rows open, for the rows and for tests.
    QUrl accountPageUrl() const;
    QUrl contactPageUrl() const;
    QUrl issueReportUrl() const;
    QUrl privacyPolicyUrl() const;
    QUrl termsUrl() const;

    // --- Updates and About
    bool betaUpdatesEnabled() const;
    // Stores, records its event and, when switched on, starts a check.
    void setBetaUpdatesEnabled(bool enabled);
    Q_INVOKABLE void checkForUpdates();
    bool showResetConfirm() const { return m_showResetConfirm; }
    void setShowResetConfirm(bool show);
    bool isResetting() const { return m_resetting; }
    // Signs out, resets the account's stored state, clears the onboarding flag and the local data, then closes the
    // window. A call while a reset runs does nothing.
    Q_INVOKABLE void performReset();
    QString versionText() const;
    QString developerName() const { return m_services.developer; }
    QString siteTitle() const { return m_services.links.site.host(); }
    Q_INVOKABLE void openWebsite();

signals:
    void signedInChanged();
    void accountDisplayChanged();
    void isAuthenticatingChanged();
    void gaugelingEnabledChanged();
    void thresholdChanged();
    void volumesChanged();
    void launchAtLoginEnabledChanged();
    void notificationsDeniedChanged();
    void analyticsEnabledChanged();
    void errorReportsEnabledChanged();
    void showOptOutNoteChanged();
    void diagnosticsEnabledChanged();
    void verboseDiagnosticsEnabledChanged();
    void betaUpdatesEnabledChanged();
    void showResetConfirmChanged();
    void isResettingChanged();
    void isSettingsPresentedChanged();
    // The window must close (a sign-out, the end of a reset).
    void closeRequested();
    // The window task of one showing ran to its end (for tests and the screenshots).
    void windowTaskFinished();
    void resetFinished();

private:
    QCoro::Task<> runWindowTask(quint64 showing);
    QCoro::Task<> requestNotificationPermission();
    QCoro::Task<> runReset();
    void onAccountChanged();
    void storeVerbose(bool enabled);
    void setShowOptOutNote(bool show);
    void open(const QUrl& url);
    QUrl sitePage(const QString& path, const QString& query = {}) const;

    Services m_services;
    std::vector<GaugelingVolumeInfo> m_volumes;
    bool m_signedIn = false;
    bool m_presented = false;
    quint64 m_showing = 0; // counts showings; a window task whose showing has ended drops its result
    bool m_showOptOutNote = false;
    bool m_diagnosticsEnabled = true;
    bool m_showResetConfirm = false;
    bool m_resetting = false;
};

} // namespace vostrand
