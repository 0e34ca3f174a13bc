/*
 * Builds the settings models from one Services bundle, handing each model just the services it
 * uses. The tab models come first because the window model keeps references to two of them, the
 * monitor and privacy models.
 */
#include "Vostrand/shell/settings/SettingsModels.h"

#include "Vostrand/settings/AppSettings.h"

namespace vostrand {

// Members are built in the order the header declares them, not the order written here, so m_window
// must stay declared after m_monitor and m_privacy.
SettingsModels::SettingsModels(const Services& services)
    : m_account({services.account, services.localService, services.urlOpener, services.links})
    , m_monitor({services.settings, services.track, services.notifications, services.launchAtLogin,
                 services.trayAvailable})
    , m_privacy({services.settings, services.log, services.urlOpener, services.track, services.setAnalyticsOptedOut,
                 services.consent, services.links, services.clock})
    , m_updates({services.settings.store(), services.track, services.updater})
    , m_about({services.settings, services.urlOpener, services.track, services.account, services.eraseLocalData,
               services.links, services.version, services.build, services.developer})
    , m_window({m_monitor, m_privacy, services.track, services.notifications, services.volumes, services.reportFlow})
{
}

SettingsModels::~SettingsModels() = default;

} // namespace vostrand
