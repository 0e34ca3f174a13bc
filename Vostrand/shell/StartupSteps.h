#pragma once

namespace vostrand {

// The start-up of the process, one step per service, run in a fixed order by runStartup(). The composition root
// implements the steps; each creates its service (and wires it) and finishes before the next begins. The steps
// with a body here are the places where services that are not built yet plug in.
//
// What the order guarantees: the install id is asked for before error telemetry and analytics take it; the
// analytics state (which keeps the device id) is installed before the account services read that id; analytics
// is set up, and the launch events recorded, only after the account services exist and before the updater, which
// may record update events.
class StartupSteps {
public:
    virtual ~StartupSteps() = default;

    // Before anything reads a standard path.
    virtual void nameApplication() = 0;
    // Ends the process itself after a headless "--scan PATH"; true only where a step stands in for that.
    virtual bool runHeadlessScan() = 0;
    // True when a running process took this start's URL or wish to be seen; this one then leaves at once, before
    // crash capture, the log, the settings or any Qt application object.
    virtual bool forwardToRunningInstance() = 0;
    virtual void createApplication() = 0;
    virtual void installCrashCapture() = 0;
    // The app's own reference service, when the build points the services at this computer and none of this user's
    // runs there; early, so the clients that follow find it up, and never for a headless scan or a handed-over start.
    virtual void startLocalService() {}
    // Starts reading the install id (off the GUI thread); error telemetry and analytics take it from there.
    virtual void readInstallID() = 0;
    virtual void configureErrorTelemetry() {}
    virtual void startRegionProbe() {}
    virtual void applyVerboseSwitch() = 0;
    virtual void createSettings() = 0;
    // Evicts old scans and starts loading the one the window will reopen, as early as its root is known.
    virtual void openScanCache() = 0;
    // The analytics layer's process state (settings, client, install id); nothing is sent before setUpAnalytics().
    virtual void installAnalytics() = 0;
    virtual void createPermissionService() = 0;
    virtual void createAccountServices() {}
    // Analytics set up, then "app_relaunched" and the first open.
    virtual void setUpAnalytics() {}
    virtual void createUpdater() = 0;
    virtual void createNotificationService() = 0;
    virtual void createLaunchAtLogin() = 0;
    virtual void createDriveWatch() = 0;
    virtual void createDiagnosticReport() = 0;
    // What the main window and its menus are given.
    virtual void createWindowServices() = 0;
    // Takes later starts' messages and routes this start's own URL.
    virtual void listenForInstances() = 0;
};

enum class StartupOutcome { headless, forwarded, started };

StartupOutcome runStartup(StartupSteps& steps);

} // namespace vostrand
