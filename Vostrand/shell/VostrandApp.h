#pragma once

#include "Vostrand/mainwindow/ReviewLaunchMode.h"
#include "Vostrand/filetree/ScanService.h"
#include "Vostrand/filetree/TurboScanService.h"

#include <memory>
#include <string>

namespace platform {
class SingleInstance;
}

class QApplication;

namespace platform {
class HttpTransport;
}
class QQmlApplicationEngine;

namespace vostrand {

class AppSettings;
class CallbackRouter;
class Clipboard;
class CollectorItems;
class DiagnosticReportFlow;
class DiagnosticUploader;
class FeedUpdateProvider;
class UpdateDialog;
class FileManagerReveal;
class ItemMenu;
class FolderChooser;
class MainWindowController;
class MainWindowPanes;
class PermissionService;
class ScanCacheStore;
class Theme;
class DesktopNotifier;
class NotificationService;
class VolumeReader;
class LinuxSystemState;
class GaugelingService;
class GaugelingMenuModel;
class TrayController;
class WatchLifecycle;

// The composition root: creates every long-lived service of the process once, in start-up order, and hands them to
// the main window. Nothing here is a singleton; the diagnostics log, the analytics layer and the scan statistics
// are the only process-wide objects.
//
// Main thread only. The constructor ends the process itself for a headless "--scan".
class VostrandApp {
public:
    VostrandApp(int& argc, char** argv);
    ~VostrandApp();
    VostrandApp(const VostrandApp&) = delete;
    VostrandApp& operator=(const VostrandApp&) = delete;

    // Shows the main window and runs the event loop; the process's exit status.
    int run();

    // Routes what later starts hand over (and this start's own `message`) to the main window and the sign-in
    // callback sink; listens only when `instance` claimed the primary role.
    void acceptInstanceMessages(std::unique_ptr<platform::SingleInstance> instance, const std::string& message);
    CallbackRouter* callbackRouter() const { return m_callbackRouter.get(); }

private:
    void createDriveWatch();
    // Shows the main window again after it was closed with the watch still running, and raises it.
    void showMainWindow();
    // The update provider and the diagnostic report (uploader and its send flow), for the menus and settings.
    void createUpdateAndReportServices();

    ScanService m_scanService;
    TurboScanService m_turboScanService;
    ReviewLaunchMode m_reviewLaunchMode;
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<Theme> m_theme;
    std::unique_ptr<PermissionService> m_permissionService;
    std::unique_ptr<ScanCacheStore> m_cacheStore;
    std::unique_ptr<FileManagerReveal> m_reveal;
    std::unique_ptr<CollectorItems> m_collectorItems;
    std::unique_ptr<Clipboard> m_clipboard;
    std::unique_ptr<ItemMenu> m_itemMenu;
    std::unique_ptr<FolderChooser> m_folderChooser;
    std::unique_ptr<MainWindowController> m_controller;
    std::unique_ptr<MainWindowPanes> m_panes;
    std::unique_ptr<DesktopNotifier> m_desktopNotifier;
    std::unique_ptr<NotificationService> m_notificationService;
    std::unique_ptr<VolumeReader> m_volumeReader;
    std::unique_ptr<LinuxSystemState> m_systemState;
    std::unique_ptr<GaugelingService> m_gaugelingService;
    std::unique_ptr<GaugelingMenuModel> m_trayMenu;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<WatchLifecycle> m_watchLifecycle;
    std::shared_ptr<platform::HttpTransport> m_httpTransport;
    std::unique_ptr<UpdateDialog> m_updateDialog;
    std::unique_ptr<FeedUpdateProvider> m_updateProvider;
    std::unique_ptr<DiagnosticUploader> m_diagnosticUploader;
    std::unique_ptr<DiagnosticReportFlow> m_reportFlow;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<CallbackRouter> m_callbackRouter;
    std::unique_ptr<platform::SingleInstance> m_instance;
};

} // namespace vostrand
