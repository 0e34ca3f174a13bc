#pragma once

#include "Platform/Clock.h"
#include "Vostrand/shell/settings/AboutTabModel.h"
#include "Vostrand/shell/settings/AccountTabModel.h"
#include "Vostrand/shell/settings/ErrorReportConsent.h"
#include "Vostrand/shell/settings/MonitorTabModel.h"
#include "Vostrand/shell/settings/PrivacyTabModel.h"
#include "Vostrand/shell/settings/SettingsLinks.h"
#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/shell/settings/SettingsWindowModel.h"
#include "Vostrand/shell/settings/UpdatesTabModel.h"

#include <QString>

#include <functional>

namespace vostrand {

class AppSettings;
class DiagnosticLog;
class DiagnosticReportFlow;
class LaunchAtLoginService;
class LocalServicePreparation;
class NotificationPermission;
class Account;
class UpdateProvider;
class UrlOpener;
class VolumeSource;

// The settings window's models, one per tab that has more to do than bind AppSettings (Appearance and Scanning bind
// it directly), and the window's own. Made once from what the application hands the window; each model takes only
// its part of it.
//
// They live as long as the application, not as long as the window: a sign-out during a reset or a report that is
// still sending outlives a closed window. The window model goes first, so its task never reaches a gone tab.
// GUI thread only.
class SettingsModels final {
public:
    struct Services {
        AppSettings& settings;
        DiagnosticLog& log;                     // the verbose switch
        UrlOpener& urlOpener;
        EventTracker track {};               // analytics events
        std::function<void(bool)> setAnalyticsOptedOut {};
        ErrorReportConsent consent {};
        Account* account = nullptr;     // none: the window behaves as signed out
        LocalServicePreparation* localService = nullptr; // made ready before a sign-in; none: not checked
        NotificationPermission* notifications = nullptr;
        LaunchAtLoginService* launchAtLogin = nullptr;
        VolumeSource* volumes = nullptr;        // none: no volume is offered
        UpdateProvider* updater = nullptr;
        DiagnosticReportFlow* reportFlow = nullptr;
        // Deletes the scan cache, the logs, the recent scans, the last-scan location and the alert cooldowns.
        std::function<void()> eraseLocalData {};
        std::function<bool()> trayAvailable {}; // none: a tray host is assumed
        SettingsLinks links {};
        QString version {};
        QString build {};
        QString developer {};
        const platform::Clock* clock = &platform::Clock::system();
    };

    explicit SettingsModels(const Services& services);
    ~SettingsModels();

    AccountTabModel& account() { return m_account; }
    MonitorTabModel& monitor() { return m_monitor; }
    PrivacyTabModel& privacy() { return m_privacy; }
    UpdatesTabModel& updates() { return m_updates; }
    AboutTabModel& about() { return m_about; }
    SettingsWindowModel& window() { return m_window; }

private:
    AccountTabModel m_account;
    MonitorTabModel m_monitor;
    PrivacyTabModel m_privacy;
    UpdatesTabModel m_updates;
    AboutTabModel m_about;
    SettingsWindowModel m_window; // last: destroyed first
};

} // namespace vostrand
