#pragma once

#include <QObject>

#include <functional>

namespace vostrand {

class AppSettings;

// What the composition root does to the drive watch and its tray; the real ones call GaugelingService,
// TrayController and LaunchAtLoginService, tests record the calls.
struct WatchHooks {
    std::function<void()> start;
    std::function<void()> stop;
    std::function<void()> reschedule;
    std::function<void()> showTray;
    std::function<void()> hideTray;
    std::function<void()> autoEnableOnce;
};

// Keeps the drive watch in step with its settings for the whole process, whether or not a window is open, so a
// change from the tray or the settings window with the main window closed still reaches the watch.
//
// Main thread only.
class WatchLifecycle final : public QObject {
    Q_OBJECT

public:
    WatchLifecycle(AppSettings& settings, WatchHooks hooks, QObject* parent = nullptr);

    // The work done when the main window shows; runs once per process however often the window is re-created.
    // Returns whether it ran now.
    bool runLaunchTask();
    bool launchTaskRan() const { return m_launchTaskRan; }

    // When the last window closes the process ends, unless the watch is on and there is a tray to reach it from.
    static bool shouldQuitOnLastWindowClosed(bool watchEnabled, bool trayHostAvailable);

private:
    void onEnabledChanged();

    AppSettings& m_settings;
    WatchHooks m_hooks;
    bool m_launchTaskRan = false;
};

} // namespace vostrand
