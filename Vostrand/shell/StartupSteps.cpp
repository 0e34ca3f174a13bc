/*
 * Drives the caller's StartupSteps from naming the application to listening for other instances,
 * and reports whether the start ran through or one of the two early checks ended it.
 */
#include "Vostrand/shell/StartupSteps.h"

namespace vostrand {

StartupOutcome runStartup(StartupSteps& steps)
{
    steps.nameApplication();
    if (steps.runHeadlessScan())
        return StartupOutcome::headless;
    if (steps.forwardToRunningInstance())
        return StartupOutcome::forwarded;
    // Both early returns lie above this line, so a headless or forwarded start has run none of the
    // steps from here on.
    steps.createApplication();
    steps.installCrashCapture();
    steps.startLocalService();
    steps.readInstallID();
    steps.configureErrorTelemetry();
    steps.startRegionProbe();
    steps.applyVerboseSwitch();
    steps.createSettings();
    steps.openScanCache();
    steps.installAnalytics();
    steps.createPermissionService();
    steps.createAccountServices();
    steps.setUpAnalytics();
    steps.createUpdater();
    steps.createNotificationService();
    steps.createLaunchAtLogin();
    steps.createDriveWatch();
    steps.createDiagnosticReport();
    steps.createWindowServices();
    steps.listenForInstances();
    return StartupOutcome::started;
}

} // namespace vostrand
