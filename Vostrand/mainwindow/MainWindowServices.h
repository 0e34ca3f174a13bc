#pragma once

#include "Vostrand/analytics/EventTracker.h"
#include "Platform/Clock.h"
#include "Platform/OneShotTimer.h"
#include "Vostrand/filetree/ScanEntryRules.h"
#include "Vostrand/filetree/ScanStream.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <string>

namespace vostrand {

class AppSettings;
class CollectorItems;
class FolderChooser;
class PermissionService;
class ScanCacheStore;

// Everything one main window is given by the composition root. The pointers must outlive the window's models.
struct MainWindowServices {
    // Starts a scan of a path (bytes) and returns its update stream at once.
    using Engine = std::function<ScanStream(const std::string& path, ScanEntryRules::Options options)>;
    // Records one analytics event.

    Engine scanService;      // the sequential engine
    Engine turboScanService; // the parallel engine, for solid-state volumes
    // Whether the volume under a path is solid-state. Called off the GUI thread: it may read sysfs.
    std::function<bool(const std::string& path)> volumeIsSSD;
    const ScanCacheStore* cacheStore = nullptr;
    PermissionService* permissionService = nullptr;
    AppSettings* appSettings = nullptr;
    const platform::Clock* clock = &platform::Clock::system();
    platform::OneShotTimerFactory timers = platform::systemOneShotTimers();
    std::string homePath; // bytes, no trailing slash
    FolderChooser* folderChooser = nullptr;
    // Shows the running program in the file manager (the Full Disk Access sheet's warning offers it).
    std::function<void()> revealApplication;
    // The toolbar's add and remove; without it the selection is never in the collector.
    CollectorItems* collectorItems = nullptr;
    // False when the build has no identity service: no account, so no onboarding sheet anyone could pass.
    bool accountEnabled = true;
    // The window's analytics events (scans, the launch's cache use, the Full Disk Access sheet); none without it.
    EventTracker track;
};

} // namespace vostrand
