/*
 * Opens settings on the first showing in Settings mode, then passes every showing on to the watch.
 */
#include "Vostrand/shell/LaunchTask.h"

#include "Vostrand/shell/WatchLifecycle.h"

namespace vostrand {

LaunchTask::LaunchTask(ReviewLaunchMode mode, WatchLifecycle& watch, std::function<void()> showSettings)
    : m_mode(mode)
    , m_watch(watch)
    , m_showSettings(std::move(showSettings))
{
}

void LaunchTask::onMainWindowShown()
{
    if (m_mode == ReviewLaunchMode::Settings && !m_didRunReviewLaunch) {
        // Set before the callback, so a showing it sets off cannot open settings twice.
        m_didRunReviewLaunch = true;
        if (m_showSettings)
            m_showSettings();
    }
    m_watch.runLaunchTask();
}

} // namespace vostrand
