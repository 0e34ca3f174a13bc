#pragma once

#include "Vostrand/filetree/ScanService.h"
#include "Vostrand/filetree/TurboScanService.h"
#include "Vostrand/mainwindow/ReviewLaunchMode.h"
#include "Vostrand/shell/AppQuit.h"
#include "Vostrand/shell/StartupSteps.h"

#include <QFuture>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

class QApplication;
class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace platform {
class HttpTransport;
class SingleInstance;
} // namespace platform

namespace vostrand {

class AccountSessionService;
class AppSettings;
class CallbackRouter;
class Clipboard;
class CollectorItems;
class DesktopNotifier;
class DiagnosticReportFlow;
class DiagnosticUploader;
class FeedUpdateProvider;
class FileManagerReveal;
class FolderChooser;
class GaugelingMenuModel;
class GaugelingService;
class ItemMenu;
class LaunchAtLoginService;
class LaunchTask;
class LinuxSystemState;
class LocalServicePreparation;
class LoginFirstEnvironment;
class MainWindowController;
class MainWindowPanes;
class MenuCommands;
class NotificationService;
class PermissionService;
class PortalColorScheme;
class QuitOnTermination;
class ReferenceServiceStarter;
class ScanCacheStore;
class ScanSession;
class SettingsModels;
class SettingsWindowHost;
class NotificationServicePermission;
class Theme;
class TrayController;
class UpdateDialog;
class VolumeReader;
class WatchLifecycle;

// The window door: from the quit's first step no window is made or shown. Every path that makes or shows one (the
// main window, whoever asks for it; the settings window; the update dialog) asks here first.
class WindowDoor {
public:
    bool isOpen() const { return m_open; }
    void close() { m_open = false; }

private:
    bool m_open = true;
};

// The composition root: creates every long-lived service of the process once, in start-up order (StartupSteps),
// and hands them to the windows. Nothing here is a singleton; the diagnostics log, the analytics layer and the scan
// statistics are the only process-wide objects. The main window is created on showing and destroyed on closing;
// the services outlive it.
//
// Main thread only.
class VostrandApp final : private StartupSteps {
public:
    VostrandApp(int& argc, char** argv);
    ~VostrandApp() override;
    VostrandApp(const VostrandApp&) = delete;
    VostrandApp& operator=(const VostrandApp&) = delete;

    // Runs the start-up; false when this start handed over to a running process and should exit 0. A headless
    // "--scan" ends the process in here.
    bool start();
    // Shows the main window and runs the event loop; the process's exit status.
    int run();

    // The scan cache's saves as the quit's stage is handed them: the process's one cache worker.
    static AppQuit::CacheSaves scanCacheSavesForQuit();

    // The owners of the quit's doors (AppQuit.h), each closed by its own call; one left null has none to close. The
    // local-service transport's listener is the process's own and always cleared. No defaults: a filling that leaves
    // an owner out warns (-Wmissing-field-initializers), which fails the build where warnings are errors.
    struct QuitDoors {
        WindowDoor* windows;
        ScanSession* scan;
        GaugelingService* driveWatch;
        FeedUpdateProvider* updates;
        platform::SingleInstance* instance;
        AccountSessionService* account;
        ReferenceServiceStarter* serviceStarter;
    };
    // The quit's first step; must not wait.
    static void closeDoorsForQuit(const QuitDoors& doors);

    // Re-creates the main window when it was closed; brings it forward.
    void showMainWindow();
    // Opens the one settings window or brings it forward.
    void showSettings();

private:
    void nameApplication() override;
    bool runHeadlessScan() override;
    bool forwardToRunningInstance() override;
    void createApplication() override;
    void installCrashCapture() override;
    void startLocalService() override;
    void readInstallID() override;
    void configureErrorTelemetry() override;
    void startRegionProbe() override;
    void applyVerboseSwitch() override;
    void createSettings() override;
    void openScanCache() override;
    void installAnalytics() override;
    void createPermissionService() override;
    // The account session service, which owns the account manager and starts the launch restore.
    void createAccountServices() override;
    void setUpAnalytics() override;
    void createUpdater() override;
    void createNotificationService() override;
    void createLaunchAtLogin() override;
    void createDriveWatch() override;
    void createDiagnosticReport() override;
    void createWindowServices() override;
    void listenForInstances() override;

    // The QML engine every window is made in, with the main window's QML already loading.
    void createQmlEngine();
    // A top-level QML window the root owns; null (and logged) when the file does not load.
    QQuickWindow* createWindow(const QUrl& url, const QVariantMap& properties);
    QQuickWindow* createMainWindow();
    // The settings window's controller (for the process's life) and the host that makes the window on first use.
    void createSettingsWindow();
    // The login-first flow's factory (with its consent service), for the main window's onboarding sheet.
    void createLoginFirstServices();
    // The quit's stages, in order of value (AppQuit.h says what each may lose).
    std::vector<AppQuit::Stage> quitStages();
    // The quit's first step over this root's doors.
    void closeDoorsForQuit();

    int& m_argc;
    char** m_argv;
    ScanService m_scanService;
    TurboScanService m_turboScanService;
    ReviewLaunchMode m_reviewLaunchMode;
    // Hands "activate" and callback URLs from later starts (and this start's own URL) to the window and the sign-in.
    std::unique_ptr<CallbackRouter> m_callbackRouter;
    std::unique_ptr<platform::SingleInstance> m_instance;
    std::string m_instanceMessage;
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<QuitOnTermination> m_quitOnTermination;
    // Owns the quit from aboutToQuit to the process's end.
    std::unique_ptr<AppQuit> m_quit;
    WindowDoor m_windows;
    // The onboarding sheet's view of the app's own service, and the starter that makes it ready and stops it.
    std::unique_ptr<LocalServicePreparation> m_localService;
    std::unique_ptr<ReferenceServiceStarter> m_serviceStarter;
    // Read once at launch; error telemetry and analytics wait for it off the GUI thread.
    QFuture<QString> m_installID;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<PortalColorScheme> m_portalColorScheme;
    std::unique_ptr<PermissionService> m_permissionService;
    std::unique_ptr<AccountSessionService> m_accountSession;
    std::unique_ptr<LoginFirstEnvironment> m_loginFirst;
    std::shared_ptr<platform::HttpTransport> m_httpTransport;
    std::unique_ptr<UpdateDialog> m_updateDialog;
    std::unique_ptr<FeedUpdateProvider> m_updateProvider;
    std::unique_ptr<DesktopNotifier> m_desktopNotifier;
    std::unique_ptr<NotificationService> m_notificationService;
    std::unique_ptr<LaunchAtLoginService> m_launchAtLogin;
    std::unique_ptr<VolumeReader> m_volumeReader;
    std::unique_ptr<LinuxSystemState> m_systemState;
    std::unique_ptr<GaugelingService> m_gaugelingService;
    std::unique_ptr<GaugelingMenuModel> m_trayMenu;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<WatchLifecycle> m_watchLifecycle;
    std::unique_ptr<Clipboard> m_clipboard;
    std::unique_ptr<DiagnosticUploader> m_diagnosticUploader;
    std::unique_ptr<DiagnosticReportFlow> m_reportFlow;
    std::unique_ptr<ScanCacheStore> m_cacheStore;
    std::unique_ptr<FileManagerReveal> m_reveal;
    std::unique_ptr<CollectorItems> m_collectorItems;
    std::unique_ptr<ItemMenu> m_itemMenu;
    std::unique_ptr<FolderChooser> m_folderChooser;
    std::unique_ptr<MainWindowController> m_controller;
    std::unique_ptr<MainWindowPanes> m_panes;
    std::unique_ptr<MenuCommands> m_menuCommands;
    std::unique_ptr<LaunchTask> m_launchTask;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQmlComponent> m_mainWindowLoad;
    QPointer<QQuickWindow> m_mainWindow;
    std::unique_ptr<NotificationServicePermission> m_notificationPermission;
    std::unique_ptr<SettingsModels> m_settingsModels;
    std::unique_ptr<SettingsWindowHost> m_settingsWindow;
};

} // namespace vostrand
