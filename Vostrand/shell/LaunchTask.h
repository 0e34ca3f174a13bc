#pragma once

#include "Vostrand/mainwindow/ReviewLaunchMode.h"

#include <functional>

namespace vostrand {

class WatchLifecycle;

// What runs each time the main window shows. A "--show-settings" launch opens the settings window once per process,
// however often the main window is closed and opened again; the drive watch's own launch work runs once too.
//
// Main thread only.
class LaunchTask {
public:
    LaunchTask(ReviewLaunchMode mode, WatchLifecycle& watch, std::function<void()> showSettings);

    void onMainWindowShown();
    bool didRunReviewLaunch() const { return m_didRunReviewLaunch; }

private:
    ReviewLaunchMode m_mode;
    WatchLifecycle& m_watch;
    std::function<void()> m_showSettings;
    bool m_didRunReviewLaunch = false;
};

} // namespace vostrand
