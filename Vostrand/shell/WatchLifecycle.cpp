#include "Vostrand/shell/WatchLifecycle.h"

#include "Vostrand/settings/AppSettings.h"

namespace vostrand {

namespace {
void call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}
} // namespace

WatchLifecycle::WatchLifecycle(AppSettings& settings, WatchHooks hooks, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
{
    connect(&m_settings, &AppSettings::gaugelingEnabledChanged, this, &WatchLifecycle::onEnabledChanged);
    connect(&m_settings, &AppSettings::gaugelingScheduleChanged, this, [this] {
        // A stopped watch has nothing to reschedule; start() arms it with the new schedule.
        if (m_settings.gaugelingEnabled())
            call(m_hooks.reschedule);
    });
    // The tray exists while the watch is enabled, from the first moment of the process.
    if (m_settings.gaugelingEnabled())
        call(m_hooks.showTray);
}

bool WatchLifecycle::runLaunchTask()
{
    if (m_launchTaskRan)
        return false;
    m_launchTaskRan = true;
    if (m_settings.gaugelingEnabled())
        call(m_hooks.start);
    call(m_hooks.autoEnableOnce);
    return true;
}

bool WatchLifecycle::shouldQuitOnLastWindowClosed(bool watchEnabled, bool trayHostAvailable)
{
    return !(watchEnabled && trayHostAvailable);
}

void WatchLifecycle::onEnabledChanged()
{
    if (m_settings.gaugelingEnabled()) {
        call(m_hooks.showTray);
        call(m_hooks.start);
    } else {
        call(m_hooks.stop);
        call(m_hooks.hideTray);
    }
}

} // namespace vostrand
